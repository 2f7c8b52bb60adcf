// Inside the files layer only: a C library error number as a file failure.
#pragma once

#include "platform/files.h"

namespace korrin::platform {

// `whenNotFound`: what a missing name means here (a missing file when
// opening one, a missing folder when creating one).
FileError FileErrorFromErrno(int code, FileFailure whenNotFound);

}  // namespace korrin::platform

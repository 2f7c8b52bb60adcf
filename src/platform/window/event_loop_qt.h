// The window layer's event loop on QtCore (target korrin_event_loop_qt).
//
// The loop's thread is the thread of the QCoreApplication (or QApplication)
// that the front end makes before its first window; until it exists, and
// after it is destroyed, IsLoopThread is false and PostWake fails. Timers
// are Qt timers (coarse, as QTimer's), a wake-up is a posted event, a modal
// run is a QEventLoop and RunUntilQuit is QCoreApplication::exec, so every
// Qt loop on that thread (a QDialog's, a processEvents call) dispatches the
// layer's timers and wake-ups as well.
#pragma once

#include <memory>

#include "platform/window/event_loop.h"

namespace korrin::window {

std::shared_ptr<EventLoop> MakeQtEventLoop();

}  // namespace korrin::window

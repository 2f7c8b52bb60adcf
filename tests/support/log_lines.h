// The event log's star line as the tests expect it. Written out here, not
// taken from ui/log_texts.h: a change to the program's text must fail the
// tests rather than change with them.
#pragma once

inline constexpr const char* kStarLine = "**********************************************";

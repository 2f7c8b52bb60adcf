// The window layer: dialogs, their controls, message routing, timers, data
// exchange, message boxes and the file-open dialog, with the semantics the
// program's handlers rely on. The models hold all state and behaviour; a
// view backend (Qt Widgets, or none at all for the headless backend) only
// shows them and feeds the operator's input back in.
//
// This header names the whole surface; each part says its own contract:
//   definitions.h       Windows-style types, messages, commands and styles
//   resources.h         dialog templates, icons and strings, dialog units
//   device_broadcast.h  device-change events and their broadcast record
//   controls.h          control models and the member objects bound to them
//   dialog.h            CDialog and its window: routing, timers, posted
//                       messages, device notifications, data exchange, menus,
//                       painting, modal runs
//   application.h       CWinApp, AfxWinMain, the main window
//   modal_hooks.h       message boxes, the file dialog and test hooks
//   view.h              the view seam
//   event_loop.h        the event-loop seam the dialogs run on
//
// Error convention: as the program expects of its window system, calls
// report failure through their result (negative indices, FALSE, -1 from
// DoModal, 0 from SetTimer) and never throw. A control member that is not
// bound to a control fails every call the same way. Everything but
// PostMessage(HWND, ...) must be called on the user-interface thread (the
// installed event loop's thread).
//
// Event loop: the one the front end installs (event_loop.h). DoModal runs a
// nested run of it; timers, posted messages and device notifications are
// dispatched in any modal run, nested ones included, and in any other loop
// that runs on the loop's thread.
#pragma once

#include "platform/window/application.h"
#include "platform/window/controls.h"
#include "platform/window/definitions.h"
#include "platform/window/device_broadcast.h"
#include "platform/window/dialog.h"
#include "platform/window/event_loop.h"
#include "platform/window/modal_hooks.h"
#include "platform/window/resources.h"
#include "platform/window/view.h"

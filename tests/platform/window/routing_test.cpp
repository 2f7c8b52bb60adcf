// Message routing: timers, posted messages, device notifications, the
// dialog manager's keys, the window menu, system commands and modal runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/hid/hid.h"
#include "window_test_support.h"

namespace korrin::window::testing {
namespace {

// Table rows print as their names in failure messages.
template <class Case>
  requires requires(const Case& c) { c.name; }
// Limited to types with a name member, so gtest prints rows of the KeyCase, ExtCase and UnitCase
// tables by name instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// kSequence carries a counter or tag in wParam; kSentinel is posted after other work to show that
// everything queued before it has been handled.
constexpr UINT kSequence = WM_APP + 1;
constexpr UINT kSentinel = WM_APP + 2;

// Collects the wParam of each received message with this id, in the order those messages appear in
// dialog.received.
std::vector<WPARAM> Payloads(const TestDialog& dialog, UINT message) {
  std::vector<WPARAM> out;
  for (const Received& r : dialog.received) {
    if (r.message == message) out.push_back(r.wParam);
  }
  return out;
}

// --- timers ------------------------------------------------------------------

TEST_F(WindowTest, TimerTicksWithItsIdAtItsPeriod) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  // SetTimer answers the id it was given once the timer is running.
  EXPECT_EQ(dialog.SetTimer(7, 30), 7u);
  EXPECT_EQ(dialog.window()->TimerInterval(7), 30u);
  // At least two ticks, so the timer repeats instead of firing once.
  ASSERT_TRUE(WaitFor([&] { return dialog.Count(WM_TIMER) >= 2; }));
  for (WPARAM id : Payloads(dialog, WM_TIMER)) EXPECT_EQ(id, 7u);
  dialog.DestroyWindow();
}

TEST_F(WindowTest, AKilledTimerSendsNoMoreTicks) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  dialog.SetTimer(1, 10);
  ASSERT_TRUE(WaitFor([&] { return dialog.Count(WM_TIMER) >= 1; }));
  // The second kill finds no timer and answers FALSE.
  EXPECT_EQ(dialog.KillTimer(1), TRUE);
  EXPECT_EQ(dialog.KillTimer(1), FALSE);
  EXPECT_FALSE(dialog.IsTimerRunning(1));
  // Clears the record so that only ticks after the kill are counted.
  dialog.received.clear();
  // A second timer at the same period is the clock: after five of its ticks
  // the killed one would have ticked too.
  dialog.SetTimer(2, 10);
  ASSERT_TRUE(WaitFor([&] { return dialog.Count(WM_TIMER) >= 5; }));
  for (WPARAM id : Payloads(dialog, WM_TIMER)) EXPECT_EQ(id, 2u);
  dialog.DestroyWindow();
}

TEST_F(WindowTest, KillingATimerFromItsOwnTickAndSettingItAgainWorks) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  int ticks = 0;
  // The timer is killed from inside its own tick and set again after the first two ticks only, so
  // the third tick leaves it stopped.
  dialog.onMessage = [&](UINT message, WPARAM id, LPARAM) {
    if (message != WM_TIMER || id != 1) return;
    ++ticks;
    dialog.KillTimer(1);
    if (ticks < 3) dialog.SetTimer(1, 10);
  };
  dialog.SetTimer(1, 10);
  ASSERT_TRUE(WaitFor([&] { return ticks >= 3; }));
  EXPECT_FALSE(dialog.IsTimerRunning(1));
  dialog.DestroyWindow();
}

TEST_F(WindowTest, SettingARunningTimerAgainChangesItsPeriod) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  // Setting the running id again replaces the 100000 ms period; a tick arriving within the wait
  // shows the new 10 ms period is in use.
  dialog.SetTimer(1, 100000);
  dialog.SetTimer(1, 10);
  EXPECT_EQ(dialog.window()->TimerInterval(1), 10u);
  ASSERT_TRUE(WaitFor([&] { return dialog.Count(WM_TIMER) >= 1; }));
  EXPECT_EQ(dialog.SetTimer(0, 10), 0u);  // id 0 is refused
  dialog.DestroyWindow();
  // After DestroyWindow the dialog has no window, so SetTimer answers 0.
  EXPECT_EQ(dialog.SetTimer(1, 10), 0u);  // no window, no timer
}

// --- posted messages ---------------------------------------------------------

TEST_F(WindowTest, MessagesPostedFromAWorkerArriveInOrder) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  constexpr int kCount = 2000;
  const HWND hwnd = dialog.GetSafeHwnd();
  // Only the handle is captured, so the worker posts through the free PostMessage and never
  // touches the dialog object.
  std::thread worker([hwnd] {
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(PostMessage(hwnd, kSequence, static_cast<WPARAM>(i), 0));
  });
  // Waits for equality rather than at least, so a duplicated message makes the wait time out
  // instead of passing.
  ASSERT_TRUE(WaitFor([&] { return dialog.Count(kSequence) == kCount; }));
  worker.join();
  const auto got = Payloads(dialog, kSequence);
  // Every payload must sit at its own index, so any reordering or loss fails.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], static_cast<WPARAM>(i));
  dialog.DestroyWindow();
}

TEST_F(WindowTest, EachWorkersMessagesKeepTheirOrder) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  constexpr int kPerThread = 1000;
  const HWND hwnd = dialog.GetSafeHwnd();
  // Each payload is the thread's tag bit ORed with its counter: the low 16 bits hold the counter,
  // up to 999, and the tag bit tells worker a from worker b.
  auto post = [hwnd](WPARAM tag) {
    for (int i = 0; i < kPerThread; ++i) (void)PostMessage(hwnd, kSequence, tag | static_cast<WPARAM>(i), 0);
  };
  std::thread a(post, WPARAM{0x10000}), b(post, WPARAM{0x20000});
  ASSERT_TRUE(WaitFor([&] { return dialog.Count(kSequence) == 2 * kPerThread; }));
  a.join();
  b.join();
  WPARAM nextA = 0, nextB = 0;
  for (WPARAM w : Payloads(dialog, kSequence)) {
    // Only order within each worker is checked: the two streams may interleave freely, but each
    // must count up from 0 with no gaps.
    WPARAM& next = (w & 0x10000) != 0 ? nextA : nextB;
    ASSERT_EQ(w & 0xFFFF, next);
    ++next;
  }
  EXPECT_EQ(nextA, static_cast<WPARAM>(kPerThread));
  EXPECT_EQ(nextB, static_cast<WPARAM>(kPerThread));
  dialog.DestroyWindow();
}

TEST_F(WindowTest, ANestedModalLoopTakesTheNextMessagesInOrder) {
  TestDialog main;
  ASSERT_TRUE(main.Create());
  constexpr int kCount = 50;
  constexpr int kOpensModal = 10;
  // inner is owned by main; its window exists only while its DoModal is running.
  TestDialog inner(TestTemplate(), &main);
  std::vector<bool> handledInside;
  // Message 10 is recorded before its DoModal opens the nested run, so it shows false; messages 11
  // to 49 are handled inside that run, and 49 ends it.
  main.onMessage = [&](UINT message, WPARAM w, LPARAM) {
    if (message != kSequence) return;
    handledInside.push_back(inner.window() != nullptr);
    if (static_cast<int>(w) == kOpensModal) {
      EXPECT_EQ(inner.DoModal(), IDOK);
    } else if (static_cast<int>(w) == kCount - 1 && inner.window() != nullptr) {
      inner.EndDialog(IDOK);
    }
  };
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(main.PostMessage(kSequence, static_cast<WPARAM>(i)));
  // Waits for both conditions: every message handled, and the nested run over, which means DoModal
  // has returned inside message 10's handler.
  ASSERT_TRUE(WaitFor([&] { return main.Count(kSequence) == kCount && inner.window() == nullptr; }));
  const auto got = Payloads(main, kSequence);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)], static_cast<WPARAM>(i));
    EXPECT_EQ(handledInside[static_cast<std::size_t>(i)], i > kOpensModal) << i;
  }
  main.DestroyWindow();
}

TEST_F(WindowTest, AMessageForAWindowThatEndedIsDropped) {
  auto first = std::make_unique<TestDialog>();
  ASSERT_TRUE(first->Create());
  const HWND gone = first->GetSafeHwnd();
  // This message is queued while the window lives; once the window is destroyed, posting to the
  // old handle or to kNoWindow fails.
  ASSERT_TRUE(PostMessage(gone, kSequence, 1, 0));
  first->DestroyWindow();
  EXPECT_FALSE(PostMessage(gone, kSequence, 2, 0));
  EXPECT_FALSE(PostMessage(kNoWindow, kSequence, 3, 0));

  TestDialog second;
  ASSERT_TRUE(second.Create());
  EXPECT_NE(second.GetSafeHwnd(), gone);  // handles are never reused
  ASSERT_TRUE(second.PostMessage(kSentinel));
  ASSERT_TRUE(WaitFor([&] { return second.Count(kSentinel) == 1; }));
  // The sentinel has arrived, so anything queued before it has been delivered; a kSequence count
  // of 0 shows the message for the ended window reached no later window.
  EXPECT_EQ(second.Count(kSequence), 0);
  second.DestroyWindow();
}

// --- device notifications ----------------------------------------------------

// A HID backend with no interfaces whose removals the test announces.
class RemovalBackend final : public korrin::hid::Backend {
 public:
  // Nothing to enumerate or open; only the removal callback is used by these tests.
  std::vector<korrin::hid::InterfaceRecord> Enumerate() override { return {}; }
  std::shared_ptr<korrin::hid::OpenInterface> Open(const std::string&, std::string*) override { return nullptr; }
  void SetRemovalCallback(korrin::hid::RemovalCallback callback) override {
    std::lock_guard lock(mutex);
    this->callback = std::move(callback);
  }
  // Announces from another thread, as a hot-plug monitor does.
  void Remove(const std::string& path) {
    // The callback runs under the mutex on a new thread, and Remove joins that thread, so the
    // announcement is made before Remove returns.
    std::thread([this, path] {
      std::lock_guard lock(mutex);
      if (callback) callback(path);
    }).join();
  }
  std::mutex mutex;
  korrin::hid::RemovalCallback callback;
};

class NotificationTest : public WindowTest {
 protected:
  // The fake backend is installed before the dialog is created; each test then registers for
  // notifications itself.
  void SetUp() override {
    WindowTest::SetUp();
    backend = std::make_shared<RemovalBackend>();
    korrin::hid::InstallSystem(backend);
    ASSERT_TRUE(dialog.Create());
  }
  void TearDown() override {
    dialog.DestroyWindow();
    // Puts back a null backend, so no later test is given this fixture's backend.
    korrin::hid::InstallSystem(korrin::hid::MakeNullBackend());
    WindowTest::TearDown();
  }
  // The removal is queued before the sentinel, so once the sentinel has been
  // handled every broadcast the removal caused has been too.
  void RemoveAndSettle(const std::string& path) {
    backend->Remove(path);
    // Counted before posting, so a sentinel from an earlier call is not taken for this one.
    const int sentinels = dialog.Count(kSentinel);
    ASSERT_TRUE(dialog.PostMessage(kSentinel));
    ASSERT_TRUE(WaitFor([&] { return dialog.Count(kSentinel) > sentinels; }));
  }
  std::shared_ptr<RemovalBackend> backend;
  TestDialog dialog;
};

TEST_F(NotificationTest, ARegisteredWindowGetsTheRemovalRecord) {
  std::vector<std::string> paths;
  // The first four bytes of the record are its size, little-endian; ReadBroadcast is given that
  // size so it reads no further.
  dialog.onMessage = [&](UINT message, WPARAM event, LPARAM record) {
    if (message != WM_DEVICECHANGE) return;
    EXPECT_EQ(event, DBT_DEVICEREMOVECOMPLETE);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
    const std::uint32_t size = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    const BroadcastView view = ReadBroadcast(bytes, size);
    EXPECT_EQ(view.deviceType, DBT_DEVTYP_DEVICEINTERFACE);
    paths.push_back(view.path.value_or("<none>"));
  };
  // Registering for kNoWindow fails and answers 0.
  EXPECT_EQ(RegisterDeviceNotification(kNoWindow), 0u);
  const HDEVNOTIFY handle = RegisterDeviceNotification(dialog.GetSafeHwnd());
  ASSERT_NE(handle, 0u);
  // Registering again (as every attach does) still gives one broadcast.
  ASSERT_NE(RegisterDeviceNotification(dialog.GetSafeHwnd()), 0u);
  RemoveAndSettle("/dev/hidraw3");
  // Exactly one path, although the window registered twice.
  EXPECT_EQ(paths, std::vector<std::string>{"/dev/hidraw3"});
}

TEST_F(NotificationTest, NothingArrivesAfterUnregistering) {
  const HDEVNOTIFY handle = RegisterDeviceNotification(dialog.GetSafeHwnd());
  // A second unregister of the same handle answers FALSE.
  EXPECT_EQ(UnregisterDeviceNotification(handle), TRUE);
  EXPECT_EQ(UnregisterDeviceNotification(handle), FALSE);
  RemoveAndSettle("/dev/hidraw3");
  // No WM_DEVICECHANGE arrives once the removal has settled.
  EXPECT_EQ(dialog.Count(WM_DEVICECHANGE), 0);
}

TEST_F(NotificationTest, RegistrationFollowsANewlyInstalledHidSystem) {
  ASSERT_NE(RegisterDeviceNotification(dialog.GetSafeHwnd()), 0u);
  // The system the layer subscribed to goes away; a new one comes in (very
  // likely at the same address).
  backend = std::make_shared<RemovalBackend>();
  korrin::hid::InstallSystem(backend);
  // Registering after the new install must subscribe to the new system, so exactly one broadcast
  // follows its removal.
  ASSERT_NE(RegisterDeviceNotification(dialog.GetSafeHwnd()), 0u);
  RemoveAndSettle("/dev/hidraw9");
  EXPECT_EQ(dialog.Count(WM_DEVICECHANGE), 1);
}

TEST_F(NotificationTest, AWindowsRegistrationsEndWithIt) {
  const HDEVNOTIFY handle = RegisterDeviceNotification(dialog.GetSafeHwnd());
  // Destroying the window drops its registrations, so the old handle can no longer be
  // unregistered; the dialog is then created again for TearDown's DestroyWindow.
  dialog.DestroyWindow();
  EXPECT_EQ(UnregisterDeviceNotification(handle), FALSE);
  ASSERT_TRUE(dialog.Create());
}

TEST(BroadcastRecord, ReadsBackWhatWasBuiltAndNeverReadsPastItsSize) {
  // The path is 16 characters once the escapes are read, so the record is the header up to
  // kBroadcastNameOffset, those 16 characters and one terminator.
  const auto record = BuildInterfaceBroadcast(DBT_DEVTYP_DEVICEINTERFACE, "\\\\?\\hid#vid_16d0");
  EXPECT_EQ(record.size(), kBroadcastNameOffset + 16 + 1);
  EXPECT_EQ(ReadBroadcast(record.data(), record.size()).path, "\\\\?\\hid#vid_16d0");
  // Cut before the terminator: no path rather than a read past the end.
  EXPECT_FALSE(ReadBroadcast(record.data(), record.size() - 1).path.has_value());
  // Seven bytes cannot hold the device type field, so even that comes back absent.
  EXPECT_FALSE(ReadBroadcast(record.data(), 7).deviceType.has_value());
  // A record of device type 2 is built with a name, but only the device interface type yields a
  // path when read back.
  const auto volume = BuildInterfaceBroadcast(2, "C:");
  const BroadcastView view = ReadBroadcast(volume.data(), volume.size());
  EXPECT_EQ(view.deviceType, 2u);
  EXPECT_FALSE(view.path.has_value());
}

// --- keys, commands and modal runs -------------------------------------------

struct KeyCase {
  const char* name;
  // Whether the dialog is built from the template with a default button, kDefaultButton.
  bool defaultButton;
  // Id of the control that has the focus when the key is pressed.
  int focus;
  DialogKey key;
  int command;        // the WM_COMMAND id the key must produce
  INT_PTR result;     // DoModal's result, or -100 when the dialog stays open
};

class KeyTest : public WindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTest, TheDialogManagerTurnsKeysIntoCommands) {
  const KeyCase& c = GetParam();
  TestDialog dialog(TestTemplate(c.defaultButton));
  bool stillOpen = false;
  // As the modal run starts, the hook types into the edit box, focuses the case's control and
  // presses the key; if that did not end the dialog, it ends it with -100.
  SetModalHook([&](CDialog& d, bool starting) {
    if (!starting) return;
    DialogWindow& w = *d.window();
    w.OperatorEditText(kEdit, "typed", {5, 5});
    ASSERT_TRUE(w.SetFocus(c.focus));
    w.OperatorKey(c.key);
    stillOpen = !d.HasEnded();
    if (stillOpen) d.EndDialog(-100);
  });
  const INT_PTR result = dialog.DoModal();
  // Each key must produce exactly one BN_CLICKED for the case's command.
  EXPECT_EQ(dialog.CountCommand(c.command, BN_CLICKED), 1);
  EXPECT_EQ(result, c.result);
  // OK takes the controls' contents into the members; Cancel does not.
  EXPECT_EQ(dialog.editText, c.result == IDOK ? "typed" : "");
}

// In every row, Enter on a push button presses that button, otherwise Enter goes to the default
// button if there is one and to OK if not, and Escape gives Cancel.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyTest,
    ::testing::Values(KeyCase{"EnterInTheList", false, kList, DialogKey::kEnter, IDOK, IDOK},
                      KeyCase{"EnterInAnEditBox", false, kEdit, DialogKey::kEnter, IDOK, IDOK},
                      KeyCase{"EnterOnAPushButtonPressesIt", false, kButton, DialogKey::kEnter, kButton, -100},
                      KeyCase{"EnterGoesToTheDefaultButton", true, kList, DialogKey::kEnter, kDefaultButton, -100},
                      KeyCase{"Escape", false, kList, DialogKey::kEscape, IDCANCEL, IDCANCEL},
                      KeyCase{"EscapeWithADefaultButton", true, kEdit, DialogKey::kEscape, IDCANCEL, IDCANCEL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, TheFirstTabStopHasTheFocusAfterInit) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  // kList is where the focus starts after init; focusing an id the dialog lacks fails.
  EXPECT_EQ(dialog.FocusedControlId(), kList);
  EXPECT_FALSE(dialog.window()->SetFocus(9999));
  dialog.DestroyWindow();
}

TEST_F(WindowTest, AModalRunDisablesItsOwnerAndItsOwnerTakesNoInput) {
  TestDialog owner;
  ASSERT_TRUE(owner.Create());
  SetMainWindow(&owner);
  TestDialog child;  // no parent: owned by the main window
  bool ownerEnabledInside = true;
  SetModalHook([&](CDialog& d, bool starting) {
    if (!starting || &d != &child) return;
    // Read inside the modal run; the click and the Escape sent to the disabled owner must then
    // have no effect.
    ownerEnabledInside = owner.window()->enabled();
    owner.window()->OperatorClick(kButton);
    owner.window()->OperatorKey(DialogKey::kEscape);
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(child.DoModal(), IDOK);
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_EQ(owner.CountCommand(kButton, BN_CLICKED), 0);
  EXPECT_FALSE(owner.HasEnded());
  // The owner is enabled again once the modal run has ended.
  EXPECT_TRUE(owner.window()->enabled());
  owner.DestroyWindow();
  EXPECT_EQ(MainWindow(), nullptr);  // forgotten with its window
}

TEST_F(WindowTest, DoModalAnswersMinusOneWhenNoWindowCanBeMade) {
  TestDialog dialog;
  INT_PTR fromWorker = 0;
  // On a worker thread DoModal makes no window and answers -1.
  std::thread([&] { fromWorker = dialog.DoModal(); }).join();
  EXPECT_EQ(fromWorker, -1);  // windows belong to the user-interface thread
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.DoModal(), -1);  // it has a window already
  dialog.DestroyWindow();
}

TEST_F(WindowTest, WithoutAnEventLoopNoWindowIsMadeAndTheErrorSaysWhy) {
  const std::shared_ptr<EventLoop> installed = CurrentEventLoop();
  // The loop is removed for these calls and installed again before any expectation, so a failure
  // cannot leave later tests without a loop.
  InstallEventLoop(nullptr);
  TestDialog dialog;
  ::testing::internal::CaptureStderr();
  const INT_PTR modal = dialog.DoModal();
  const BOOL created = dialog.Create();
  const std::string said = ::testing::internal::GetCapturedStderr();
  InstallEventLoop(installed);
  EXPECT_EQ(modal, -1);
  EXPECT_EQ(created, FALSE);
  EXPECT_EQ(dialog.window(), nullptr);
  // The text on standard error must say that no event loop is installed.
  EXPECT_NE(said.find("no event loop is installed"), std::string::npos) << said;
  ASSERT_TRUE(dialog.Create());  // with the loop back, the same dialog works
  dialog.DestroyWindow();
}

// --- window menu and system commands -----------------------------------------

std::vector<std::string> EnabledEntries(const DialogWindow& w) {
  std::vector<std::string> out;
  for (const MenuEntry& e : w.WindowMenuEntries()) {
    // Separators and greyed entries are left out, so the list holds only entries that can be
    // chosen.
    if (!e.separator && e.enabled) out.push_back(e.text);
  }
  return out;
}

TEST_F(WindowTest, WindowMenuEntriesFollowTheWindowState) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  DialogWindow& w = *dialog.window();
  EXPECT_EQ(EnabledEntries(w), (std::vector<std::string>{"Mi&nimize", "Ma&ximize", "&Close\tAlt+F4"}));
  // After maximising, Restore is enabled and Maximize is not.
  dialog.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
  EXPECT_EQ(EnabledEntries(w), (std::vector<std::string>{"&Restore", "Mi&nimize", "&Close\tAlt+F4"}));
  dialog.DestroyWindow();

  TestDialog plain(TestTemplate(false, 0x90C80040));  // caption and window menu only
  ASSERT_TRUE(plain.Create());
  EXPECT_EQ(EnabledEntries(*plain.window()), std::vector<std::string>{"&Close\tAlt+F4"});
  plain.DestroyWindow();

  TestDialog none(TestTemplate(false, 0x90C00000));  // no window menu
  ASSERT_TRUE(none.Create());
  EXPECT_EQ(none.GetSystemMenu(FALSE), nullptr);
  int popups = 0;
  // The hook counts popups and answers 0; with no window menu, Alt+Space must open none.
  SetPopupMenuHook([&](CDialog&, const std::vector<MenuEntry>&) { return ++popups, UINT{0}; });
  none.window()->OperatorKey(DialogKey::kAltSpace);
  EXPECT_EQ(popups, 0);
  none.DestroyWindow();
}

TEST_F(WindowTest, AltSpaceAndRightClickOpenTheWindowMenuAndItsChoiceIsASystemCommand) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  // Adds an entry with command 0x0010, which the hook finds last among the entries.
  dialog.GetSystemMenu(FALSE)->AppendMenu(CMenu::MF_STRING, 0x0010, "&About...");
  // One answer for each popup: the added entry, a greyed Restore that must send nothing, and 0 for
  // no choice, so only 0x0010 becomes a WM_SYSCOMMAND.
  std::vector<UINT> answers = {0x0010, SC_RESTORE /* greyed: ignored */, 0};
  std::size_t asked = 0;
  SetPopupMenuHook([&](CDialog& d, const std::vector<MenuEntry>& entries) {
    EXPECT_EQ(&d, &dialog);
    EXPECT_EQ(entries.back().text, "&About...");
    return answers[asked++];
  });
  dialog.window()->OperatorKey(DialogKey::kAltSpace);
  dialog.window()->OperatorContextMenu(50, 60);
  dialog.window()->OperatorContextMenu(50, 60);
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(Payloads(dialog, WM_SYSCOMMAND), std::vector<WPARAM>{0x0010});
  dialog.DestroyWindow();
}

TEST_F(WindowTest, SystemCommandsTakeTheirCourse) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create());
  const Rect normal = dialog.window()->clientRect();
  std::vector<Rect> before;
  // Control rectangles taken before maximising, to compare with those after.
  for (const auto& c : dialog.window()->controls()) before.push_back(c->rect());

  dialog.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE);
  Rect maximised;
  dialog.GetClientRect(&maximised);
  EXPECT_GT(maximised.Width(), normal.Width());
  EXPECT_GT(maximised.Height(), normal.Height());
  std::vector<Rect> after;
  for (const auto& c : dialog.window()->controls()) after.push_back(c->rect());
  EXPECT_EQ(after, before);  // nothing moves or grows with the window

  dialog.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE | 0x000F);  // the low bits are the system's
  EXPECT_TRUE(dialog.IsIconic());
  ASSERT_TRUE(WaitFor([&] { return dialog.Count(WM_PAINT) == 1; }));  // a minimised window is painted
  dialog.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_FALSE(dialog.IsIconic());
  // Restoring brings back exactly the client rectangle from before maximising.
  EXPECT_EQ(dialog.window()->clientRect(), normal);

  // SC_CLOSE goes through WM_CLOSE to an IDCANCEL click, which ends the dialog with IDCANCEL.
  dialog.SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  EXPECT_EQ(dialog.Count(WM_CLOSE), 1);
  EXPECT_EQ(dialog.CountCommand(IDCANCEL, BN_CLICKED), 1);
  EXPECT_TRUE(dialog.HasEnded());
  EXPECT_EQ(dialog.Result(), IDCANCEL);
  dialog.DestroyWindow();
}

TEST_F(WindowTest, TheCloseButtonIsASystemCommand) {
  TestDialog dialog;
  SetModalHook([](CDialog& d, bool starting) {
    // The close button sends SC_CLOSE, which ends the modal run with IDCANCEL.
    if (starting) d.window()->OperatorCloseButton();
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_EQ(Payloads(dialog, WM_SYSCOMMAND), std::vector<WPARAM>{SC_CLOSE});
}

// --- message boxes, file dialogs, names --------------------------------------

TEST_F(WindowTest, MessageBoxesGoThroughTheHookWithTheExecutablesName) {
  std::vector<MessageBoxRequest> shown;
  // The hook records the request and answers IDOK; the caption, given by no argument, is the test
  // binary's name.
  SetMessageBoxHook([&](const MessageBoxRequest& r) { return shown.push_back(r), IDOK; });
  EXPECT_EQ(AfxMessageBox("Cannot open the file", MB_OK, 0), IDOK);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Cannot open the file");
  EXPECT_EQ(shown[0].caption, KORRIN_TEST_BINARY_NAME);
  EXPECT_EQ(ApplicationName(), KORRIN_TEST_BINARY_NAME);
  // Without hook or view: answered at once, shown on standard error.
  SetMessageBoxHook(nullptr);
  EXPECT_EQ(AfxMessageBox("headless"), IDOK);
}

struct ExtCase {
  const char* name;
  const char* path;
  const char* ext;
};

class FileExtTest : public WindowTest, public ::testing::WithParamInterface<ExtCase> {};

TEST_P(FileExtTest, TheExtensionIsWhatFollowsTheLastPointOfTheFileName) {
  FileDialogRequest seen;
  SetFileDialogHook([&](const FileDialogRequest& r) {
    seen = r;
    // The hook answers as the user would, with the case's path, and keeps the request it was
    // given.
    return FileDialogAnswer{IDOK, GetParam().path};
  });
  CFileDialog dialog(true, "*.*", "", CFileDialog::OFN_HIDEREADONLY, "All Files: (*.*)|*.*||");
  ASSERT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.GetPathName(), GetParam().path);
  EXPECT_EQ(dialog.GetFileExt(), GetParam().ext);
  // Filter and flags reach the hook's request unchanged.
  EXPECT_EQ(seen.filter, "All Files: (*.*)|*.*||");
  EXPECT_EQ(seen.flags, CFileDialog::OFN_HIDEREADONLY);
}

// Only a point in the file name counts, and only the last one; a point in a folder name gives no
// extension.
INSTANTIATE_TEST_SUITE_P(Cases, FileExtTest,
                         ::testing::Values(ExtCase{"Bin", "/images/firmware.bin", "bin"},
                                           ExtCase{"UpperCase", "/images/firmware.BIN", "BIN"},
                                           ExtCase{"TwoPoints", "/images/fw.rev2.bin", "bin"},
                                           ExtCase{"Backup", "/images/firmware.bin.bak", "bak"},
                                           ExtCase{"NoPoint", "/images/firmware", ""},
                                           ExtCase{"PointInTheFolderOnly", "/images.d/firmware", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ACancelledFileDialogHasNoPath) {
  SetFileDialogHook([](const FileDialogRequest&) { return FileDialogAnswer{IDCANCEL, "/ignored.bin"}; });
  CFileDialog dialog(true, "*.*", "", 0, "");
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  // A cancelled answer's path is discarded, so the dialog has none.
  EXPECT_EQ(dialog.GetPathName(), "");
  SetFileDialogHook(nullptr);
  EXPECT_EQ(CFileDialog(true, "", "", 0, "").DoModal(), IDCANCEL);  // headless: nothing to choose on
}

// --- dialog units ------------------------------------------------------------

struct UnitCase {
  const char* name;
  // Two font numbers: x is scaled by the first over 4, y by the second over 8.
  FontMetrics metrics;
  int x, y, cx, cy;
  // Left and top are the converted position; right and bottom are that position plus the converted
  // size.
  Rect expected;
};

class DialogUnitTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(DialogUnitTest, ConvertsAsTheWindowSystemDoes) {
  const UnitCase& c = GetParam();
  // Each of x, y, cx and cy is converted and rounded separately, before right and bottom are added
  // up.
  EXPECT_EQ(DialogUnitsToPixels(c.metrics, c.x, c.y, c.cx, c.cy), c.expected);
}

// For the first row, 7 * 6 / 4 = 10.5 gives 11, 75 * 13 / 8 = 121.875 gives 122, 386 * 6 / 4 = 579
// and 225 * 13 / 8 = 365.625 gives 366; in the last, 1 * 6 / 4 and 1 * 12 / 8 are both 1.5, giving
// 2 each, so right and bottom are 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogUnitTest,
    ::testing::Values(
        // x * 6 / 4 and y * 13 / 8, each rounded to the nearest pixel.
        UnitCase{"LogListAtSixByThirteen", {6, 13}, 7, 75, 386, 225, {11, 122, 11 + 579, 122 + 366}},
        UnitCase{"MainWindowAtSixByThirteen", {6, 13}, 0, 0, 402, 327, {0, 0, 603, 531}},
        UnitCase{"AboutButtonAtSevenByThirteen", {7, 13}, 340, 1, 50, 14, {595, 2, 595 + 88, 2 + 23}},
        UnitCase{"HalfRoundsAwayFromZero", {6, 12}, 1, 1, 1, 1, {2, 2, 4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korrin::window::testing

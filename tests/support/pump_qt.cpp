/*
 * Runs Qt's events, at most 5 ms per round, until done holds or the deadline passes; PumpOnce
 * handles what is pending once.
 */
#include "pump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace korrin::testing {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const QDeadlineTimer deadline(bound);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void PumpOnce() { QCoreApplication::processEvents(); }

}  // namespace korrin::testing

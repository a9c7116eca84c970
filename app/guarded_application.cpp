/*
 * Wraps Qt's event dispatch so that an exception leaving a handler is logged and the event counts
 * as not handled.
 */
#include "guarded_application.h"

#include <exception>
#include <string>
#include <typeinfo>

#include <cxxabi.h>

#include "base/logging.h"

namespace voxlark {

namespace {

std::string demangle(const char* name) {
  int status = 0;
  // The returned buffer is malloc'ed, hence the free below; on failure the raw name is used and
  // freeing null does nothing.
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && readable ? readable : name;
  std::free(readable);
  return result;
}

}  // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    exception_handler();
    return false;
  }
}

void exception_handler() {
  auto log = get_logger(APP_LOGGER_NAME);
  const std::type_info* type = abi::__cxa_current_exception_type();
  const std::string type_name = type ? demangle(type->name()) : std::string("unknown");
  try {
    // Rethrows the current exception to reach its what(); with none being handled, this would end
    // the program.
    throw;
  } catch (const std::exception& e) {
    log->error("Uncaught exception: {}: {}", type_name, e.what());
  } catch (...) {
    log->error("Uncaught exception: {}", type_name);
  }
}

}  // namespace voxlark

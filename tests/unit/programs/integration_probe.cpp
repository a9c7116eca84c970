// A second Voxlark-like process for the desktop-integration tests.
//   integration_probe instance [hold]  prints "ONLY" or "OTHER" (ensure_single_instance);
//                                       with "hold", keeps the claim until stdin closes
//   integration_probe autostart         registers itself to start at login, prints "OK"/"FAILED"
//   integration_probe theme             prints get_system_theme()
#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>

#include "utils/system_integration.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "instance") {
    const bool only = voxlark::ensure_single_instance();
    std::cout << (only ? "ONLY" : "OTHER") << std::endl;
    if (argc > 2 && std::string(argv[2]) == "hold") {
      std::string line;
      while (std::getline(std::cin, line)) {
      }
    }
    return 0;
  }
  if (mode == "autostart") {
    std::cout << (voxlark::add_to_startup(true) ? "OK" : "FAILED") << std::endl;
    return 0;
  }
  if (mode == "theme") {
    std::cout << voxlark::get_system_theme() << std::endl;
    return 0;
  }
  std::cerr << "unknown mode\n";
  return 2;
}

// kelvo_host: loads a module bundle the way a platform host does and says
// what it found.
//
//   kelvo_host BUNDLE [INTERFACE...]
//
// Prints the bundle's identifier, executable and Info.json, loads the module,
// and for each interface name says whether the module has a principal for it.
// Exit status 0 when the bundle loaded and every interface was found.
#include <cstdio>

#include "kelvo/foundation/Module.h"
#include "kelvo/foundation/TextForm.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s BUNDLE [INTERFACE...]\n", argv[0]);
    return 2;
  }
  std::string error;
  auto bundle = kelvo::Bundle::open(argv[1], &error);
  if (!bundle) {
    std::fprintf(stderr, "kelvo_host: %s\n", error.c_str());
    return 1;
  }
  std::printf("bundle      %s\nidentifier  %s\nexecutable  %s\nInfo.json   %s", bundle->path().c_str(),
              bundle->identifier().c_str(), bundle->executablePath().c_str(), kelvo::toText(bundle->info()).c_str());
  auto module = kelvo::Module::load(*bundle, &error);
  if (!module) {
    std::fprintf(stderr, "kelvo_host: %s\n", error.c_str());
    return 1;
  }
  std::printf("entry point %s found\n", KELVO_MODULE_ENTRY_SYMBOL);
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    bool found = module->principal(argv[i]) != nullptr;
    std::printf("interface   %s: %s\n", argv[i], found ? "principal found" : "no principal");
    if (!found) status = 1;
  }
  return status;
}

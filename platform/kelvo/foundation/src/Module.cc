#include "kelvo/foundation/Module.h"

#include <dlfcn.h>

#include <filesystem>

#include "kelvo/foundation/TextForm.h"

namespace kelvo {

static void setError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

std::optional<Bundle> Bundle::open(const std::string& path, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    setError(error, path + ": not a bundle folder");
    return std::nullopt;
  }
  TextError textError;
  auto info = readTextFile((std::filesystem::path(path) / "Info.json").string(), &textError);
  if (!info) {
    setError(error, textError.message);
    return std::nullopt;
  }
  if (!info->is(Kind::Dict)) {
    setError(error, path + "/Info.json: not a dictionary");
    return std::nullopt;
  }
  // The module is loaded from the bundle itself: a name that climbs out of
  // the folder or into another one is refused.
  if (const std::string* exe = info->get("Executable").string();
      exe && (exe->empty() || *exe == "." || *exe == ".." || exe->find('/') != std::string::npos)) {
    setError(error, path + "/Info.json: Executable \"" + *exe + "\" is not a file name in the bundle");
    return std::nullopt;
  }
  return Bundle(path, std::move(*info));
}

std::string Bundle::identifier() const {
  const std::string* id = info_.get("Identifier").string();
  return id ? *id : std::string();
}

std::string Bundle::executablePath() const {
  std::filesystem::path dir(path_);
  if (const std::string* exe = info_.get("Executable").string()) return (dir / *exe).string();
  std::string name = (dir.filename().empty() ? dir.parent_path() : dir).filename().string();
  if (name.size() > 7 && name.ends_with(".bundle")) name.resize(name.size() - 7);
  return (dir / (name + ".so")).string();
}

std::shared_ptr<Module> Module::load(const std::string& sharedObjectPath, std::string* error) {
  // Never unloaded: objects and code the module handed out must stay valid.
  void* handle = dlopen(sharedObjectPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = dlerror();
    setError(error, why ? why : sharedObjectPath + ": cannot load");
    return nullptr;
  }
  auto entry = reinterpret_cast<ModuleEntry>(dlsym(handle, KELVO_MODULE_ENTRY_SYMBOL));
  if (!entry) {
    setError(error, sharedObjectPath + ": no entry point " KELVO_MODULE_ENTRY_SYMBOL);
    return nullptr;
  }
  return std::make_shared<Module>(sharedObjectPath, handle, entry);
}

std::shared_ptr<Module> Module::load(const Bundle& bundle, std::string* error) {
  return load(bundle.executablePath(), error);
}

void* Module::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace kelvo

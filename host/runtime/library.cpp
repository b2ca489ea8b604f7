// library.cpp - the filter's entry points from VwGetRtns, in-process or from
// the shared library.
#include <dlfcn.h>

#include <cstdlib>
#include <type_traits>

#include "wmlhost.h"

namespace wmlhost {

// Collects the filter's entry points in a FilterApi, from a function in the process or from a
// shared library. load has that function fill a table and copies the needed entries into typed
// slots; Library::open passes it the VwGetRtns symbol, and openDefault chooses the path. The
// pointers must not be used after their Library is destroyed, since that closes the library.
bool FilterApi::load(GetRtnsFn fn) {
  getRtns = fn;
  if (fn == nullptr) return false;
  // Zeroed so that an entry left unset reads as null and fails take.
  void *table[WML_ENTRY_TABLE_SIZE] = {};
  fn(table, 30);
  auto take = [&table](auto &slot, int index) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(table[index]);
    return slot != nullptr;
  };
  bool ok = true;
  // Unlike &&, &= still runs every take after a miss, so no slot keeps an old value.
  ok &= take(streamOpen, WML_RTN_STREAM_OPEN);
  ok &= take(streamSection, WML_RTN_STREAM_SECTION);
  ok &= take(streamRead, WML_RTN_STREAM_READ);
  ok &= take(streamTell, WML_RTN_STREAM_TELL);
  ok &= take(streamSeek, WML_RTN_STREAM_SEEK);
  ok &= take(getInfo, WML_RTN_GET_INFO);
  ok &= take(getData, WML_RTN_GET_DATA);
  ok &= take(setData, WML_RTN_SET_DATA);
  ok &= take(localUp, WML_RTN_LOCAL_UP);
  ok &= take(localDown, WML_RTN_LOCAL_DOWN);
  ok &= take(allocProc, WML_RTN_ALLOC_PROC);
  ok &= take(freeProc, WML_RTN_FREE_PROC);
  ok &= take(setUser, WML_RTN_SET_USER);
  ok &= take(setSoRtn, WML_RTN_SET_SO_RTN);
  ok &= take(streamClose, WML_RTN_STREAM_CLOSE);
  return ok;
}

std::unique_ptr<Library> Library::open(const std::string &path, std::string *why) {
  void *dl = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    if (why != nullptr) *why = ::dlerror();
    return nullptr;
  }
  std::unique_ptr<Library> lib(new Library);
  // Stored before the checks, so that an early return closes the library through the destructor.
  lib->dl_ = dl;
  auto fn = reinterpret_cast<FilterApi::GetRtnsFn>(::dlsym(dl, "VwGetRtns"));
  if (!lib->api_.load(fn)) {
    if (why != nullptr) *why = path + ": no usable VwGetRtns";
    return nullptr;
  }
  lib->api_.overlay = static_cast<const uint8_t *>(::dlsym(dl, "WmlOverlayId"));
  return lib;
}

#ifndef WML_FILTER_SONAME
#define WML_FILTER_SONAME "libwmlfilter.so"
#endif
const char *const Library::kInstalledName = WML_FILTER_SONAME;

std::unique_ptr<Library> Library::openDefault(std::string *why) {
  const char *env = std::getenv("WMLFILTER_LIBRARY");
  // A path set here is final: if it fails, the installed name is not tried. An empty value counts
  // as unset.
  if (env != nullptr && *env != '\0') {
    std::unique_ptr<Library> lib = open(env, why);
    if (!lib && why != nullptr) *why = "WMLFILTER_LIBRARY: " + *why;
    return lib;
  }
  std::unique_ptr<Library> lib = open(kInstalledName, why);
  if (!lib && why != nullptr) *why += " (give its path with WMLFILTER_LIBRARY)";
  return lib;
}

Library::~Library() {
  if (dl_ != nullptr) ::dlclose(dl_);
}

void *Library::symbol(const char *name) const { return ::dlsym(dl_, name); }

}  // namespace wmlhost

// Windows only (binding.gyp): the addon stays loaded until the process ends.
#include <windows.h>

namespace Velmora::Common {

namespace {

// The library's threads, and the pool's trimmer, may outlive the last Worker that loaded
// the addon, whose end lets Node free the module: pinned as it loads, as -z nodelete keeps
// it on Linux.
bool PinThisModule() {
  static const char kInModule = 0;
  HMODULE module = nullptr;
  return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            reinterpret_cast<LPCWSTR>(&kInModule), &module) != 0;
}

const bool pinned = PinThisModule();

}  // namespace

}  // namespace Velmora::Common

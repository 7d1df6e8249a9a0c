// What the real loader did with the registry as it stands: one
// xrCreateInstance, as the simulator makes it, and whether Tamsell_Overlay.dll
// was loaded for it. The doctor's verdict on the same registry is checked
// against this line by doctor_differential.sh.
//
//   iRacingSim64DX11.exe      prints "instance=RESULT layer=yes|no", exits 0
#include <windows.h>

#include <cstdio>

#define XR_USE_PLATFORM_WIN32
#define XR_USE_GRAPHICS_API_D3D11
#include <d3d11.h>
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

int main() {
    const char* extensions[] = {XR_KHR_D3D11_ENABLE_EXTENSION_NAME};
    XrInstanceCreateInfo createInfo{};
    createInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::snprintf(createInfo.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", "iRacing");
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    createInfo.enabledExtensionCount = 1;
    createInfo.enabledExtensionNames = extensions;
    XrInstance instance = XR_NULL_HANDLE;
    const XrResult created = xrCreateInstance(&createInfo, &instance);
    // The loader loads layers inside xrCreateInstance and frees them in
    // xrDestroyInstance: loaded now means in the chain.
    const bool loaded = GetModuleHandleW(L"Tamsell_Overlay.dll") != nullptr;
    std::printf("instance=%d layer=%s\n", static_cast<int>(created), loaded ? "yes" : "no");
    std::fflush(stdout);
    if (XR_SUCCEEDED(created))
        xrDestroyInstance(instance);
    return 0;
}

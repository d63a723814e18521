// A stand-in for d3d9.dll whose one adapter names itself in the ANSI code page (1252), as a
// localised driver does: each name holds bytes above 0x7F, 0x80 among them (the euro sign, which
// 1252 puts outside Latin-1). Every other call answers that nothing is available.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <d3d9.h>

#include <cstring>

namespace {

// Implements IDirect3D9 by hand, with no COM runtime behind it. Only GetAdapterCount and
// GetAdapterIdentifier report anything; every other query answers with nothing, zero or
// D3DERR_NOTAVAILABLE.
class StandInD3D9 final : public IDirect3D9 {
public:
    // Refuses every IID, IUnknown included, and sets *object to null first, so the caller holds no
    // pointer after the failure.
    HRESULT WINAPI QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return ++references_; }
    // The decremented count goes into a local before the object may be deleted, so the return
    // value never reads freed memory.
    ULONG WINAPI Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT WINAPI RegisterSoftwareDevice(void*) override { return D3DERR_NOTAVAILABLE; }
    // Reports one adapter, so ordinal 0 is the only one GetAdapterIdentifier accepts.
    UINT WINAPI GetAdapterCount() override { return 1; }
    // The flags are ignored. The struct is zeroed first, so IDs, GUID and WHQL level read as 0 and
    // the unset text fields are empty. The names are then copied byte for byte with no conversion,
    // so the caller receives ANSI code-page text.
    HRESULT WINAPI GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER9* identifier) override {
        if (adapter != 0 || identifier == nullptr) return D3DERR_INVALIDCALL;
        std::memset(identifier, 0, sizeof *identifier);
        std::strcpy(identifier->DeviceName, "\\\\.\\PANTALLA\xD1");
        std::strcpy(identifier->Driver, "controlador_b\xE1sico_\x80.dll");
        std::strcpy(identifier->Description, "Adaptador de pantalla b\xE1sico de Microsoft");
        return D3D_OK;
    }
    // A count of zero means mode enumeration loops run no iterations.
    UINT WINAPI GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
    HRESULT WINAPI EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE*) override { return D3DERR_NOTAVAILABLE; }
    HRESULT WINAPI GetAdapterDisplayMode(UINT, D3DDISPLAYMODE*) override { return D3DERR_NOTAVAILABLE; }
    HRESULT WINAPI CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD*) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT WINAPI GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9*) override { return D3DERR_NOTAVAILABLE; }
    HMONITOR WINAPI GetAdapterMonitor(UINT) override { return nullptr; }
    HRESULT WINAPI CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) override {
        return D3DERR_NOTAVAILABLE;
    }

private:
    // Starts at 1 for the reference Direct3DCreate9 hands out; the caller's single Release deletes
    // the object.
    ULONG references_ = 1;
};

}  // namespace

// Exported with C linkage as Direct3DCreate9, the name a loader of d3d9.dll looks up. If the
// requested SDK version differs from the one this was built against, it returns null, which the
// caller treats as no Direct3D.
extern "C" __declspec(dllexport) IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
    return sdkVersion == D3D_SDK_VERSION ? new StandInD3D9 : nullptr;
}

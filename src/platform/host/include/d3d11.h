// Stand-in for <d3d11.h> in the host build: the few Direct3D 11 interface
// types the layer and the OpenXR D3D11 structures use, with the same names,
// the same method names and the same argument lists, so that the code calling
// them compiles unchanged on both builds. Only the methods the layer calls are
// declared; test fakes implement them.
#pragma once

#include <cstdint>

typedef unsigned int UINT;
typedef long HRESULT;
typedef unsigned long ULONG;

typedef struct _LUID {
    uint32_t LowPart;
    int32_t HighPart;
} LUID;

typedef enum D3D_FEATURE_LEVEL {
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
} D3D_FEATURE_LEVEL;

typedef struct D3D11_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
} D3D11_BOX;

struct IUnknown {
    virtual HRESULT QueryInterface(const void* riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct ID3D11Resource : IUnknown {
protected:
    ~ID3D11Resource() = default;
};

struct ID3D11Texture2D : ID3D11Resource {
protected:
    ~ID3D11Texture2D() = default;
};

struct ID3D11DeviceContext : IUnknown {
    virtual void UpdateSubresource(ID3D11Resource* dstResource, UINT dstSubresource, const D3D11_BOX* dstBox,
                                   const void* srcData, UINT srcRowPitch, UINT srcDepthPitch) = 0;

protected:
    ~ID3D11DeviceContext() = default;
};

struct ID3D11Device : IUnknown {
    virtual void GetImmediateContext(ID3D11DeviceContext** immediateContext) = 0;

protected:
    ~ID3D11Device() = default;
};

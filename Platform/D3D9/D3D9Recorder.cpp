// The call recorder's text, the names of Direct3D 9 constants, and the recording backend.
#include "Platform/D3D9/D3D9Recorder.h"

#include <cstring>

#include "Platform/CRT/WinCRT.h"
#include "Platform/D3D9/D3D9Backend.h"
#include "Platform/D3D9/D3D9Formats.h"

// Turns calls into readable lines of the form name(arguments) -> result, and provides a backend
// that accepts work without drawing. D3D9Trace and D3D9TraceCount take arguments already turned
// into text by the D3D9TraceArg constructors, join them in CallText, append the result and pass
// the line to the recorder's Add. The name functions go through small value-to-name tables and
// fall back to a number, so an unlisted value still leaves a trace. Text joins the stored lines,
// ending each with a newline, the last one included.
std::string D3D9CallRecorder::Text() const {
    std::string text;
    for (const std::string &line : mLines) {
        text += line;
        text += '\n';
    }
    return text;
}

namespace {

struct Name {
    uint32_t value;
    const char *name;
};

// Scans in table order, so the first entry wins if two share a value. A value without an entry
// comes back in decimal, which D3D9ResultName relies on to notice a miss.
template <size_t N> std::string Lookup(const Name (&table)[N], uint32_t value) {
    for (const Name &entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return std::to_string(value);
}

// Failure codes have the top bit set and are negative as HRESULT; the casts give them the same
// unsigned form that D3D9ResultName passes to Lookup.
const Name kResults[] = {
    {static_cast<uint32_t>(D3D_OK), "D3D_OK"},
    {static_cast<uint32_t>(S_FALSE), "S_FALSE"},
    {static_cast<uint32_t>(E_FAIL), "E_FAIL"},
    {static_cast<uint32_t>(E_OUTOFMEMORY), "E_OUTOFMEMORY"},
    {static_cast<uint32_t>(E_NOTIMPL), "E_NOTIMPL"},
    {static_cast<uint32_t>(D3DERR_WRONGTEXTUREFORMAT), "D3DERR_WRONGTEXTUREFORMAT"},
    {static_cast<uint32_t>(D3DERR_OUTOFVIDEOMEMORY), "D3DERR_OUTOFVIDEOMEMORY"},
    {static_cast<uint32_t>(D3DERR_WASSTILLDRAWING), "D3DERR_WASSTILLDRAWING"},
    {static_cast<uint32_t>(D3DERR_NOTFOUND), "D3DERR_NOTFOUND"},
    {static_cast<uint32_t>(D3DERR_MOREDATA), "D3DERR_MOREDATA"},
    {static_cast<uint32_t>(D3DERR_DEVICELOST), "D3DERR_DEVICELOST"},
    {static_cast<uint32_t>(D3DERR_DEVICENOTRESET), "D3DERR_DEVICENOTRESET"},
    {static_cast<uint32_t>(D3DERR_NOTAVAILABLE), "D3DERR_NOTAVAILABLE"},
    {static_cast<uint32_t>(D3DERR_INVALIDDEVICE), "D3DERR_INVALIDDEVICE"},
    {static_cast<uint32_t>(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL"},
    {static_cast<uint32_t>(D3DERR_DRIVERINVALIDCALL), "D3DERR_DRIVERINVALIDCALL"},
};

const Name kRenderStates[] = {
    {D3DRS_ZENABLE, "D3DRS_ZENABLE"},
    {D3DRS_ZWRITEENABLE, "D3DRS_ZWRITEENABLE"},
    {D3DRS_ALPHATESTENABLE, "D3DRS_ALPHATESTENABLE"},
    {D3DRS_LASTPIXEL, "D3DRS_LASTPIXEL"},
    {D3DRS_SRCBLEND, "D3DRS_SRCBLEND"},
    {D3DRS_DESTBLEND, "D3DRS_DESTBLEND"},
    {D3DRS_CULLMODE, "D3DRS_CULLMODE"},
    {D3DRS_ZFUNC, "D3DRS_ZFUNC"},
    {D3DRS_ALPHAREF, "D3DRS_ALPHAREF"},
    {D3DRS_ALPHAFUNC, "D3DRS_ALPHAFUNC"},
    {D3DRS_ALPHABLENDENABLE, "D3DRS_ALPHABLENDENABLE"},
    {D3DRS_LIGHTING, "D3DRS_LIGHTING"},
    {D3DRS_MULTISAMPLEANTIALIAS, "D3DRS_MULTISAMPLEANTIALIAS"},
    {D3DRS_COLORWRITEENABLE, "D3DRS_COLORWRITEENABLE"},
    {D3DRS_BLENDOP, "D3DRS_BLENDOP"},
    {D3DRS_BLENDFACTOR, "D3DRS_BLENDFACTOR"},
    {D3DRS_SRGBWRITEENABLE, "D3DRS_SRGBWRITEENABLE"},
    {D3DRS_SEPARATEALPHABLENDENABLE, "D3DRS_SEPARATEALPHABLENDENABLE"},
    {D3DRS_SRCBLENDALPHA, "D3DRS_SRCBLENDALPHA"},
    {D3DRS_DESTBLENDALPHA, "D3DRS_DESTBLENDALPHA"},
    {D3DRS_BLENDOPALPHA, "D3DRS_BLENDOPALPHA"},
};

const Name kSamplerStates[] = {
    {D3DSAMP_ADDRESSU, "D3DSAMP_ADDRESSU"},       {D3DSAMP_ADDRESSV, "D3DSAMP_ADDRESSV"},
    {D3DSAMP_BORDERCOLOR, "D3DSAMP_BORDERCOLOR"}, {D3DSAMP_MAGFILTER, "D3DSAMP_MAGFILTER"},
    {D3DSAMP_MINFILTER, "D3DSAMP_MINFILTER"},     {D3DSAMP_MIPFILTER, "D3DSAMP_MIPFILTER"},
    {D3DSAMP_MAXANISOTROPY, "D3DSAMP_MAXANISOTROPY"}, {D3DSAMP_SRGBTEXTURE, "D3DSAMP_SRGBTEXTURE"},
};

const Name kPools[] = {{D3DPOOL_DEFAULT, "D3DPOOL_DEFAULT"},
                       {D3DPOOL_MANAGED, "D3DPOOL_MANAGED"},
                       {D3DPOOL_SYSTEMMEM, "D3DPOOL_SYSTEMMEM"}};

const Name kPrimitives[] = {{D3DPT_POINTLIST, "D3DPT_POINTLIST"},         {D3DPT_LINELIST, "D3DPT_LINELIST"},
                            {D3DPT_LINESTRIP, "D3DPT_LINESTRIP"},         {D3DPT_TRIANGLELIST, "D3DPT_TRIANGLELIST"},
                            {D3DPT_TRIANGLESTRIP, "D3DPT_TRIANGLESTRIP"}, {D3DPT_TRIANGLEFAN, "D3DPT_TRIANGLEFAN"}};

const Name kTransforms[] = {{D3DTS_VIEW, "D3DTS_VIEW"}, {D3DTS_PROJECTION, "D3DTS_PROJECTION"}, {D3DTS_WORLD, "D3DTS_WORLD"}};

}  // namespace

std::string D3D9ResultName(HRESULT result) {
    std::string name = Lookup(kResults, static_cast<uint32_t>(result));
    // A name equal to the decimal text means Lookup found nothing, and hex is easier to recognise
    // for a result code: 2147500034 is written as 0x80004002.
    return name == std::to_string(static_cast<uint32_t>(result)) ? D3D9Hex(static_cast<uint32_t>(result)) : name;
}

std::string D3D9FormatName(D3DFORMAT format) {
    // The format table has no row for this value, so without the early return it would be written
    // as a bare number.
    if (format == D3DFMT_UNKNOWN) {
        return "D3DFMT_UNKNOWN";
    }
    const D3D9FormatInfo *info = D3D9GetFormatInfo(format);
    return info ? info->name : std::to_string(format);
}

std::string D3D9RenderStateName(D3DRENDERSTATETYPE state) { return Lookup(kRenderStates, state); }
std::string D3D9SamplerStateName(D3DSAMPLERSTATETYPE state) { return Lookup(kSamplerStates, state); }
std::string D3D9PoolName(D3DPOOL pool) { return Lookup(kPools, pool); }
std::string D3D9PrimitiveName(D3DPRIMITIVETYPE type) { return Lookup(kPrimitives, type); }
std::string D3D9TransformName(D3DTRANSFORMSTATETYPE state) { return Lookup(kTransforms, state); }

std::string D3D9Hex(uint32_t value) {
    // The text is always ten characters plus the terminator, so it fits; 255 becomes 0x000000FF.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

D3D9TraceArg::D3D9TraceArg(float value) {
    // Must live until the formatting is done: %g takes its decimal point from the current locale,
    // and a comma there would turn 0.5 into 0,5, which can't be told from two entries in
    // D3D9FloatList.
    const WinCRT::CLocaleScope inC;
    char text[32];
    // %g keeps six significant digits and drops trailing zeros, so 1.0 is written as 1 and two
    // floats that differ only beyond that read the same.
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    // The local array hides the member of the same name, hence the explicit this.
    this->text = text;
}

D3D9TraceArg::D3D9TraceArg(const D3D9Resource *object) : text(object ? object->TraceName() : "null") {}

D3D9TraceArg::D3D9TraceArg(const RECT *rect) {
    text = rect ? "{" + std::to_string(rect->left) + "," + std::to_string(rect->top) + "," +
                      std::to_string(rect->right) + "," + std::to_string(rect->bottom) + "}"
                : "null";
}

// Formats each value through the float constructor of D3D9TraceArg, so lists and single floats
// read alike: 1 and 0.5 give {1,0.5}. A count of 0 gives {} and never reads the pointer.
std::string D3D9FloatList(const float *values, size_t count) {
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) {
        if (i) {
            text += ",";
        }
        text += D3D9TraceArg(values[i]).text;
    }
    return text + "}";
}

namespace {

// Leaves the line open after the arrow for the caller to append the result; an empty argument list
// gives name() -> .
std::string CallText(const char *name, std::initializer_list<D3D9TraceArg> args) {
    std::string line = name;
    line += "(";
    bool first = true;
    for (const D3D9TraceArg &arg : args) {
        if (!first) {
            line += ", ";
        }
        line += arg.text;
        first = false;
    }
    return line + ") -> ";
}

}  // namespace

// For calls that return a plain number. Through D3D9ResultName, a count of 0 would read D3D_OK and
// 1 would read S_FALSE.
void D3D9TraceCount(D3D9CallRecorder *recorder, uint32_t count, const char *name,
                    std::initializer_list<D3D9TraceArg> args) {
    if (recorder) {
        recorder->Add(CallText(name, args) + std::to_string(count));
    }
}

void D3D9Trace(D3D9CallRecorder *recorder, HRESULT result, const char *name, std::initializer_list<D3D9TraceArg> args) {
    // Without a recorder the line is never built, though the caller has already paid for turning
    // the arguments into text.
    if (recorder) {
        recorder->Add(CallText(name, args) + D3D9ResultName(result));
    }
}

// --- The recording backend ------------------------------------------------------------------

namespace {

// Answers success to every call and keeps nothing but counters, so any failure a caller sees comes
// from the device's own checks. Reads still fill their outputs, with zeros, so callers never see
// uninitialised data.
class RecordingBackend final : public D3D9Backend {
public:
    HRESULT Initialize(IDirect3DDevice9 &, const D3DPRESENT_PARAMETERS &) override { return D3D_OK; }
    HRESULT Reset(const D3DPRESENT_PARAMETERS &) override { return D3D_OK; }
    void Shutdown() override {}
    HRESULT CreateTexture(IDirect3DTexture9 &) override { return D3D_OK; }
    HRESULT CreateSurface(IDirect3DSurface9 &) override { return D3D_OK; }
    HRESULT CreateBuffer(D3D9Buffer &) override { return D3D_OK; }
    HRESULT CreateShader(D3D9Shader &) override { return D3D_OK; }
    HRESULT CreateQuery(IDirect3DQuery9 &) override { return D3D_OK; }
    void DestroyResource(D3D9Resource &) override {}
    // Counts calls, not bytes: a level or buffer range of any size adds one.
    void UploadTextureLevel(IDirect3DTexture9 &, UINT) override { ++mStats.uploadCalls; }
    void UploadBuffer(D3D9Buffer &, UINT, UINT, bool) override { ++mStats.uploadCalls; }
    HRESULT Draw(const D3D9DrawCall &) override {
        ++mStats.draws;
        return D3D_OK;
    }
    HRESULT Clear(const std::vector<RECT> &, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
    HRESULT StretchRect(IDirect3DSurface9 &, const RECT &, IDirect3DSurface9 &, const RECT &,
                        D3DTEXTUREFILTERTYPE) override {
        return D3D_OK;
    }
    HRESULT ReadSurface(IDirect3DSurface9 &surface, std::vector<uint8_t> &bytes) override {
        const D3DSURFACE_DESC &d = surface.Desc();
        // Replaces whatever the vector held and sizes it as a real level would be: 640 x 480 at 4
        // bytes a pixel gives 1,228,800 zero bytes.
        bytes.assign(D3D9LevelSize(d.Format, d.Width, d.Height), 0);
        return D3D_OK;
    }
    HRESULT WriteSurface(IDirect3DSurface9 &, const uint8_t *) override { return D3D_OK; }
    HRESULT Present() override { return D3D_OK; }
    HRESULT ReadFrontBuffer(const D3DDISPLAYMODE &mode, uint8_t *destination, size_t pitch) override {
        // Clears row by row because the pitch may exceed the 4 bytes per pixel written: with width
        // 640 and pitch 2600, 2560 bytes are zeroed and the last 40 of each row stay untouched.
        for (UINT y = 0; y < mode.Height; ++y) {
            std::memset(destination + y * pitch, 0, static_cast<size_t>(mode.Width) * 4);
        }
        return D3D_OK;
    }
    void BeginQuery(IDirect3DQuery9 &) override {}
    void EndQuery(IDirect3DQuery9 &) override {}
    HRESULT QueryResult(IDirect3DQuery9 &, bool, DWORD &count) override {
        // The result is ready at once, so a caller that polls until the query completes stops at
        // the first try.
        count = 0;
        return S_OK;
    }
    D3D9BackendStats Stats() const override { return mStats; }

private:
    // Runs on across Reset; only draws and uploadCalls ever rise here, while stateCalls and
    // bindCalls stay 0.
    D3D9BackendStats mStats;
};

}  // namespace

// The class is local to this source file, so other code gets one through this function and owns it
// by the returned pointer.
std::unique_ptr<D3D9Backend> D3D9CreateRecordingBackend() { return std::make_unique<RecordingBackend>(); }

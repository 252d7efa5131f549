// The call recorder: every Direct3D 9 call made through a device (or the Direct3D object) it is
// attached to becomes one text line, "Name(arguments) -> RESULT", with objects named by kind and
// creation order ("tex#2") and Direct3D 9's constants by name ("D3DRS_ZENABLE"). State tests
// compare traces with golden text; a recorder attached to the recording backend sees the calls
// with no rendering behind them.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/D3D9Types.h"

class D3D9Resource;
class D3D9Backend;

class D3D9CallRecorder {
public:
    void Add(std::string line) { mLines.push_back(std::move(line)); }
    const std::vector<std::string> &Lines() const { return mLines; }
    // All lines, each ended by '\n'.
    std::string Text() const;
    void Clear() { mLines.clear(); }

private:
    std::vector<std::string> mLines;
};

// The backend of the recording device: checks nothing more than the device did, draws nothing.
// Render targets read back as zero bytes; queries answer at once with a count of 0.
std::unique_ptr<D3D9Backend> D3D9CreateRecordingBackend();

// --- Formatting of call arguments -----------------------------------------------------------
// Names of Direct3D 9 constants, or the number when the value has no name here.
std::string D3D9ResultName(HRESULT result);
std::string D3D9FormatName(D3DFORMAT format);
std::string D3D9RenderStateName(D3DRENDERSTATETYPE state);
std::string D3D9SamplerStateName(D3DSAMPLERSTATETYPE state);
std::string D3D9PoolName(D3DPOOL pool);
std::string D3D9PrimitiveName(D3DPRIMITIVETYPE type);
std::string D3D9TransformName(D3DTRANSFORMSTATETYPE state);

// One argument of a traced call.
struct D3D9TraceArg {
    std::string text;
    D3D9TraceArg(const char *value) : text(value ? value : "null") {}
    D3D9TraceArg(std::string value) : text(std::move(value)) {}
    D3D9TraceArg(uint32_t value) : text(std::to_string(value)) {}
    D3D9TraceArg(int32_t value) : text(std::to_string(value)) {}
    D3D9TraceArg(float value);
    D3D9TraceArg(const D3D9Resource *object);
    D3D9TraceArg(const RECT *rect);
};
std::string D3D9Hex(uint32_t value);
std::string D3D9FloatList(const float *values, size_t count);

// Formats "name(a, b, ...) -> RESULT" and adds it to the recorder.
void D3D9Trace(D3D9CallRecorder *recorder, HRESULT result, const char *name, std::initializer_list<D3D9TraceArg> args);
// The same for calls that answer a count: "name(a, b, ...) -> count".
void D3D9TraceCount(D3D9CallRecorder *recorder, uint32_t count, const char *name,
                    std::initializer_list<D3D9TraceArg> args);

// Traces a call when a recorder is attached; the arguments are not even formatted otherwise.
#define D3D9_TRACE(recorder, result, name, ...)                          \
    do {                                                                 \
        if (recorder) {                                                  \
            D3D9Trace(recorder, result, name, {__VA_ARGS__});            \
        }                                                                \
    } while (0)

// The script functions of the platform service family: the platform's global data (kept in the
// user's registry sections); its achievements, store, presence and sign-in are in
// OnlineScriptFunctions.cpp beside the console services.
#include <iterator>

#include "ScriptAPI/Engine/RegistryScriptFunctions.h"
#include "ScriptAPI/ScriptFunctionLibrary.h"

namespace {

const ScriptFunctionRecord kPlatformFunctions[] = {
    {"PlatformGlobalData_Set", &PlatformGlobalDataSet},
    {"PlatformGlobalData_Get", &PlatformGlobalDataGet},
};

} // namespace

const ScriptFunctionList &GetPlatformScriptFunctions() {
    static const ScriptFunctionList sList = {kPlatformFunctions, static_cast<int32_t>(std::size(kPlatformFunctions))};
    return sList;
}

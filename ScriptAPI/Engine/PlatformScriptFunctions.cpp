// The script functions of the platform service family (achievements and platform global data). The family's functions join this list as they
// are built; until then the library's name check holds them as open.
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

// The platform family's global data functions, kept in the current user's registry sections
// beside the registry script functions' own values.
#pragma once

struct lua_State;

// PlatformGlobalData_Get(section, key): the user value as text, "" when it is missing.
int PlatformGlobalDataGet(lua_State *L);
// PlatformGlobalData_Set(section, key, value): stores a text or a number's text as
// RegistrySetValue does and answers whether the write succeeded; any other value stores nothing
// and answers false.
int PlatformGlobalDataSet(lua_State *L);

// The start-up registration of every type description the engine has. Lookups by file extension
// (how the object cache finds a resource's type) and by type-name hash (how a meta stream finds
// a stored object's type) search only descriptions that are built, so start-up builds them all,
// once and in a fixed order, before the first resource loads.
//
// Each subsystem describes its own types in one registration function next to its code
// (InitializeCoreMetaClassDescriptions in the core, the resource layer's in Resource, and so
// on); this file holds the one list of those functions, lowest layer first, and runs it phase by
// phase (MetaRegistration.h): the operation sets of the intrinsic and animatable value types,
// then the described types, then the resource types with their handles. A subsystem added
// above joins the list here and nowhere else.
//
// Invariants: every description is built at most once per start-up (its initialised flag is the
// guard), so a description reached earlier (the preference property set is made before this
// runs) keeps its operations and members; after MetaClassDescription::ShutdownAll a second call
// rebuilds every description with the same content.
#pragma once

// Called once per start-up by the application's start-up, after the preference property set is
// made and before the platform object and its worker threads exist. Cannot fail.
void InitializeAllMetaClassDescriptions();

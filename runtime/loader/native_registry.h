// Declaring the runtime's classes: the primitive, core and exception classes,
// /_system_ and the native class library, each with its native methods, its
// hidden peer field and its named constants.
//
// Every native class gets a class object under its fixed id and path, empty
// method and member tables, one method per registration entry (a native-call
// stub at the entry's position), its fields and constants, and finally one
// native key per entry in the binding map. Registration runs once, on the
// main thread, before any image is read; it has no failure path (running
// out of memory ends the process).
#pragma once

#include <cstdint>

#include "runtime/core/class.h"
#include "runtime/core/runtime.h"
#include "runtime/loader/native_binding.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// A registered class without methods: named after its path less the leading
// "/", value type `valueTag` unless that is 0 or kKeepValueType (then 11),
// registered under `classId`, with `parentLink` (a classTable cell, or null)
// as its super class. The class table holds the class.
Class* defineBuiltinClass(Runtime* runtime, const char* path, uint32_t valueTag, uint32_t classId, Value* parentLink);

// Adds one entry to the class's method tables (static or instance by its
// flag) and to the runtime's member-name records: one record per distinct
// handler, keyed by the handler's address, whose slot is the position the
// handler was last registered at. A finalizer entry becomes the class's
// finalizer method.
void addNativeMethod(Class* classObject, Runtime* runtime, const NativeEntry* entry);

// Gives a built-in exception class its methods (four for the base class
// /Exception, `isBase`; six for every other), its fields "message" and
// "errcode", and its keys under `classId`.
void addExceptionNatives(Runtime* runtime, Class* classObject, uint32_t classId, bool isBase);

// Gives /_system_ its static entries and its constants and binds them under
// the class's id.
void registerSystemClass(Runtime* runtime, Class* classObject, const NativeClassSpec& spec);

// Declares the native class library of the profile, in order, with the
// steps the sequence takes between classes (the timer service, the
// remote-call proxy table).
void registerNativeClasses(Runtime* runtime, const NativeTableProfile& profile);

// The launcher's whole registration sequence: the classes it registers
// itself, then registerNativeClasses. The runtime's native resolver is set
// to lookupNativeBinding first when it has none.
void registerRuntimeClasses(Runtime* runtime, const NativeTableProfile& profile);

// Runs the shutdown steps of the profile's classes for `phase`, in
// registration order.
void runShutdownSteps(const NativeTableProfile& profile, ShutdownPhase phase);

// Undoes the registration of a runtime's classes: releases the classes of
// its class list newest first, clears classTable (last cell first) and the
// well-known class pointers, empties the runtime's class and member-name
// registries and frees the native-call stubs. The binding map is left as it
// is. Objects of these classes (the pre-built exceptions included) must have
// been released before.
void releaseRuntimeClasses(Runtime* runtime);

// The process-wide table of remote-call proxy handlers: filled right before
// a class that lists proxies (/RemoteCallPipe, its methods 0-255) is declared.
extern NativeHandler remoteCallProxyTable[kRemoteCallProxyCount];
// Fills it from the profile's remoteCallProxy.
void fillRemoteCallProxies(const NativeTableProfile& profile);

// The spec of the class at `path` in the profile (either list), or null.
const NativeClassSpec* findClassSpec(const NativeTableProfile& profile, const char* path);

} // namespace mrvm

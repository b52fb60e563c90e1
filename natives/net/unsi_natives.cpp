// The registration of /Unsi, /AsyncInput, /AsyncOutput, /UnsiInput and
// /UnsiOutput, with the natives that do nothing by default; the other natives
// are not built yet.
#include "natives/net/net_classes.h"

#include <cstdint>

#include "runtime/core/native_placeholders.h"
#include "runtime/core/native_tables.h"

namespace mrvm {

// Defaults that merle subclasses override; each returns at once.
void asyncInputNotify(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncInputNewInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncInputDataArrives(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncInputDeleteInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncInputInactiveTimeout(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputDataDeparture(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputDeleteInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputNewInstance(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputGetInstanceId(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputCloneContext(Context*, Value&, const ArgumentWindow&, Value&) {}
void asyncOutputReleaseContext(Context*, Value&, const ArgumentWindow&, Value&) {}

namespace {

constexpr uint16_t kFinalizer = kNativeFinalizer;

// /Unsi
constexpr const char* kUnsiFields[] = {"internalhandle"};
constexpr NativeMethodSpec kUnsiEntries[] = {
    unavailable<"Unsi.Unsi">(),  // I0
    unavailable<"Unsi.start">(),  // I1
    unavailable<"Unsi.disconnect">(),  // I2
    unavailable<"Unsi.config">(),  // I3
    unavailable<"Unsi.getAsyncDirectOutput">(),  // I4
    unavailable<"Unsi.send">(),  // I5
    unavailable<"Unsi.create">(),  // I6
    unavailable<"Unsi.getRemoteInetAddress">(),  // I7
    unavailable<"Unsi.clone">(),  // I8
    unavailable<"Unsi.getId">(),  // I9
    unavailable<"Unsi.equalsHandle">(),  // I10
    unavailable<"Unsi.getNamelistMode">(),  // I11
    unavailable<"Unsi.setNamelistMode">(),  // I12
    unavailable<"Unsi.addToNamelist">(),  // I13
    unavailable<"Unsi.getConnectionNumber">(),  // I14
    unavailable<"Unsi.finalize">(kFinalizer),  // I15
};
constexpr NativeConstantSpec kUnsiConstants[] = {
    intConstant("DEFAULT_CONTEXTID", 0),
    intConstant("UNSI_LISTENPORT_DISABLE", 0),
    intConstant("UNSI_TCP", 1),
    intConstant("UNSI_UDP", 2),
    intConstant("DISABLE_NAMELIST", -1),
    intConstant("BLACK_NAMELIST", 0),
    intConstant("WHITE_NAMELIST", 1),
    intConstant("UNSI_INVALID", 0),
    intConstant("UNSI_CONNECT", 1),
    intConstant("UNSI_DISCONNECT", 2),
    intConstant("UNSI_ACCEPT", 3),
    intConstant("UNSI_TCP_SEND", 4),
    intConstant("UNSI_UDP_SEND", 5),
    intConstant("UNSI_UDP_SENDCOMPLETE", 6),
    intConstant("UNSI_TCP_SENDCOMPLETE", 7),
    intConstant("UNSI_TCP_RECV", 8),
    intConstant("UNSI_UDP_RECV", 9),
    intConstant("UNSI_TCP_RECVCOMPLETE", 10),
    intConstant("UNSI_UDP_RECVCOMPLETE", 11),
};

// /AsyncInput
constexpr NativeMethodSpec kAsyncInputEntries[] = {
    {"AsyncInput.notify", asyncInputNotify, 0},  // I0
    {"AsyncInput.newInstance", asyncInputNewInstance, 0},  // I1
    {"AsyncInput.dataArrives", asyncInputDataArrives, 0},  // I2
    {"AsyncInput.deleteInstance", asyncInputDeleteInstance, 0},  // I3
    {"AsyncInput.inactiveTimeout", asyncInputInactiveTimeout, 0},  // I4
};

// /AsyncOutput
constexpr NativeMethodSpec kAsyncOutputEntries[] = {
    {"AsyncOutput.dataDeparture", asyncOutputDataDeparture, 0},  // I0
    {"AsyncOutput.deleteInstance", asyncOutputDeleteInstance, 0},  // I1
    {"AsyncOutput.newInstance", asyncOutputNewInstance, 0},  // I2
    {"AsyncOutput.getInstanceId", asyncOutputGetInstanceId, 0},  // I3
    {"AsyncOutput.cloneContext", asyncOutputCloneContext, 0},  // I4
    {"AsyncOutput.releaseContext", asyncOutputReleaseContext, 0},  // I5
};

// /UnsiInput
constexpr const char* kUnsiInputFields[] = {"internalhandle"};
constexpr NativeMethodSpec kUnsiInputEntries[] = {
    unavailable<"UnsiInput.notify">(),  // I0
    unavailable<"UnsiInput.newInstance">(),  // I1
    unavailable<"UnsiInput.dataArrives">(),  // I2
    unavailable<"UnsiInput.deleteInstance">(),  // I3
    unavailable<"UnsiInput.inactiveTimeout">(),  // I4
    unavailable<"UnsiInput.finalize">(kFinalizer),  // I5
};

// /UnsiOutput
constexpr const char* kUnsiOutputFields[] = {"internalhandle"};
constexpr NativeMethodSpec kUnsiOutputEntries[] = {
    unavailable<"UnsiOutput.dataDeparture">(),  // I0
    unavailable<"UnsiOutput.deleteInstance">(),  // I1
    unavailable<"UnsiOutput.newInstance">(),  // I2
    unavailable<"UnsiOutput.getInstanceId">(),  // I3
    unavailable<"UnsiOutput.cloneContext">(),  // I4
    unavailable<"UnsiOutput.releaseContext">(),  // I5
    unavailable<"UnsiOutput.finalize">(kFinalizer),  // I6
};

} // namespace

constinit const NativeClassEntries unsiNatives = {
    .path = "/Unsi",
    .fields = kUnsiFields,
    .entries = kUnsiEntries,
    .constants = kUnsiConstants,
};

constinit const NativeClassEntries asyncInputNatives = {
    .path = "/AsyncInput",
    .entries = kAsyncInputEntries,
};

constinit const NativeClassEntries asyncOutputNatives = {
    .path = "/AsyncOutput",
    .entries = kAsyncOutputEntries,
};

constinit const NativeClassEntries unsiInputNatives = {
    .path = "/UnsiInput",
    .parentPath = "/AsyncInput",
    .fields = kUnsiInputFields,
    .entries = kUnsiInputEntries,
};

constinit const NativeClassEntries unsiOutputNatives = {
    .path = "/UnsiOutput",
    .parentPath = "/AsyncOutput",
    .fields = kUnsiOutputFields,
    .entries = kUnsiOutputEntries,
};

} // namespace mrvm

// The classes of Quillon, in registration order, with their ids: the
// launcher's classes, then the native class library, in Tessar's order less
// the classes Quillon lacks (/Pointer, /Array, /Error, /RuntimeError,
// /Calendar, the certificate, cipher, key and signature classes, the
// WebSocket session and the request items). Quillon names every native peer
// field "handle" (the iterators keep their owner before it, /RemoteCallPipe
// its "object"); where a class's list or constants differ from Tessar's, its
// family registers a Quillon form beside Tessar's.
#include "programs/quillon/quillon_profile.h"

#include <iterator>

#include "natives/crypto/crypto_classes.h"
#include "natives/data/collections.h"
#include "natives/data/data_classes.h"
#include "natives/net/net_classes.h"
#include "natives/remote/remote_call_classes.h"
#include "natives/system/system_classes.h"
#include "natives/text/text_classes.h"
#include "runtime/loader/native_libraries.h"

namespace mrvm {

namespace {

// Kept at namespace scope so that specs which refer to this array stay valid after peerClass
// returns.
constexpr const char* kHandleField[] = {"handle"};
// The order counts: the owner takes the first position and the peer the second, so the handle sits
// at index 1 here but at index 0 in kHandleField.
constexpr const char* kIteratorFields[] = {"ownner", "handle"};

// A class whose native peer lives in the field "handle".
NativeClassSpec peerClass(const NativeClassEntries& natives, NativeClassSpec spec) {
    NativeClassSpec made = nativeClass(natives, spec);
    // Set after nativeClass has built the spec, so this list replaces whatever fields came with
    // the registration. Only the local copy changes: patternNatives and zipEntryNatives, for
    // example, are also registered by Tessar, where they go through plain nativeClass and keep
    // their own fields.
    made.fields = kHandleField;
    return made;
}

// A collection iterator: its owner, then its peer.
NativeClassSpec iteratorClass(const NativeClassEntries& natives, NativeClassSpec spec) {
    NativeClassSpec made = nativeClass(natives, spec);
    // Same override as in peerClass, again on the copy, since both iterator registrations are
    // shared with Tessar's list.
    made.fields = kIteratorFields;
    return made;
}

// Position, classId and valueTag are three separate numberings: /Object stands eleventh with id 9,
// while /bool has id 1 and tag 8 and /byte has id 2 and tag 1. An entry that names no tag, such as
// /Class, takes the member's default. Parents are given by path, and /Exception stands before the
// thirteen classes that name it. Ids must stay unique across this list and kNativeClasses
// together: the two use 1 to 83 once each, with 24 left free.
const NativeClassSpec kLauncherClasses[] = {
    {.path = "/bool", .classId = 1, .valueTag = 8, .form = ClassForm::builtin},
    {.path = "/byte", .classId = 2, .valueTag = 1, .form = ClassForm::builtin},
    {.path = "/char", .classId = 3, .valueTag = 2, .form = ClassForm::builtin},
    {.path = "/short", .classId = 4, .valueTag = 3, .form = ClassForm::builtin},
    {.path = "/int", .classId = 5, .valueTag = 4, .form = ClassForm::builtin},
    {.path = "/long", .classId = 6, .valueTag = 5, .form = ClassForm::builtin},
    {.path = "/float", .classId = 7, .valueTag = 6, .form = ClassForm::builtin},
    {.path = "/double", .classId = 8, .valueTag = 7, .form = ClassForm::builtin},
    nativeClass(stringNativesQuillon, {.classId = 10, .valueTag = 9}),
    nativeClass(threadNativesQuillon, {.classId = 13}),
    {.path = "/Object", .classId = 9, .form = ClassForm::builtin},
    {.path = "/Class", .classId = 72, .form = ClassForm::builtin},
    {.path = "/Method", .classId = 74, .form = ClassForm::builtin},
    {.path = "/Field", .classId = 83, .form = ClassForm::builtin},
    {.path = "/Exception", .classId = 11, .form = ClassForm::exception},
    nativeClass(systemNativesQuillon, {.classId = 12, .form = ClassForm::system}),
    {.path = "/DivByZeroException", .classId = 25, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IndexOutOfBoundsException", .classId = 26, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/ArrayStoreException", .classId = 27, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/ClassCastException", .classId = 28, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IllegalArgumentException", .classId = 29, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/NullPointerException", .classId = 30, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/OutOfMemoryException", .classId = 31, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/InvalidIteratorException", .classId = 32, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/StackOverflowException", .classId = 43, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IOException", .classId = 75, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/TimeoutException", .classId = 79, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/InterruptedException", .classId = 76, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/RuntimeException", .classId = 77, .parentPath = "/Exception", .form = ClassForm::exception},
};
// Sixteen classes up to the system class, then thirteen exceptions with a parent. The check stops
// an entry from being added or lost unnoticed, but two swapped entries or a repeated id still pass
// it.
static_assert(std::size(kLauncherClasses) == 29);

// The helper chosen decides the field list: peerClass for a single "handle", iteratorClass for the
// two iterators, and nativeClass where the registration's own fields stand, as for
// remoteCallPipeNativesQuillon. A name ending in Quillon is this program's own form; the others,
// such as timerNatives, are the registrations Tessar uses too. Ids do not follow the order: the
// JSON node has 45 but precedes the object with 36, so sorting by id would change the registration
// order.
const NativeClassSpec kNativeClasses[] = {
    peerClass(vectorNativesQuillon, {.classId = 14}),
    peerClass(listNativesQuillon, {.classId = 15}),
    iteratorClass(listIteratorNatives, {.classId = 16}),
    peerClass(mapNativesQuillon, {.classId = 17}),
    iteratorClass(mapIteratorNatives, {.classId = 18}),
    peerClass(patternNatives, {.classId = 19}),
    peerClass(patternResultNativesQuillon, {.classId = 20}),
    peerClass(inetAddressNativesQuillon, {.classId = 42}),
    peerClass(unsiNativesQuillon, {.classId = 23}),
    peerClass(httpRequestNativesQuillon, {.classId = 21}),
    nativeClass(asyncInputNatives, {.classId = 22}),
    nativeClass(mathNativesQuillon, {.classId = 33}),
    nativeClass(streamNativesQuillon, {.classId = 34}),
    nativeClass(base64NativesQuillon, {.classId = 35}),
    peerClass(jsonNodeNativesQuillon, {.classId = 45}),
    peerClass(jsonObjectNativesQuillon, {.classId = 36}),
    peerClass(jsonArrayNativesQuillon, {.classId = 37}),
    peerClass(timerNatives, {.classId = 38}),
    nativeClass(timerTaskNatives, {.classId = 39}),
    peerClass(streamSocketNativesQuillon, {.classId = 40}),
    peerClass(datagramSocketNativesQuillon, {.classId = 41}),
    peerClass(datagramPacketNativesQuillon, {.classId = 66}),
    peerClass(processNativesQuillon, {.classId = 44}),
    nativeClass(xregularNatives, {.classId = 46}),
    peerClass(xregularResultNatives, {.classId = 47}),
    nativeClass(cryptoOwnSm3Natives, {.classId = 48}),
    peerClass(zipArchiveNatives, {.classId = 49}),
    peerClass(zipFileNativesQuillon, {.classId = 50}),
    peerClass(zipEntryNatives, {.classId = 51}),
    nativeClass(asyncOutputNatives, {.classId = 53}),
    peerClass(unsiInputNatives, {.classId = 55}),
    peerClass(unsiOutputNatives, {.classId = 54}),
    nativeClass(ircpEventHandlerNativesQuillon, {.classId = 56}),
    nativeClass(remoteCallPipeNativesQuillon, {.classId = 52}),
    peerClass(xmlObjectNativesQuillon, {.classId = 57}),
    nativeClass(crashHandlerNatives, {.classId = 58}),
    nativeClass(signalHandlerNatives, {.classId = 65}),
    nativeClass(libraryNativesQuillon, {.classId = 59}),
    nativeClass(lockNatives, {.classId = 60}),
    nativeClass(readWriteLockNatives, {.classId = 61}),
    peerClass(reentrantLockNatives, {.classId = 62}),
    peerClass(unreentrantLockNatives, {.classId = 63}),
    peerClass(reentrantReadWriteLockNatives, {.classId = 64}),
    peerClass(httpServletRequestNativesQuillon, {.classId = 70}),
    peerClass(httpServletResponseNativesQuillon, {.classId = 71}),
    peerClass(httpServletNativesQuillon, {.classId = 69}),
    peerClass(websiteNativesQuillon, {.classId = 67}),
    peerClass(httpServerNativesQuillon, {.classId = 68}),
    peerClass(fileNativesQuillon, {.classId = 73}),
    peerClass(gzipInputStreamNativesQuillon, {.classId = 80}),
    peerClass(gzipOutputStreamNativesQuillon, {.classId = 81}),
    peerClass(byteArrayOutputStreamNativesQuillon, {.classId = 82}),
    peerClass(stringBufferNativesQuillon, {.classId = 78}),
};
// Tessar's 62 less the nine it registers last, from the WebSocket session to the calendar. The
// assertion below ties the ids 14 to 18 to constants compiled into the collection code, so an id
// changed above must change there too. In a build for Tessar those constants hold other numbers,
// and !kQuillon lets the check pass.
static_assert(std::size(kNativeClasses) == 53);
// The collection natives and range loops built for Quillon number these
// classes as this list does.
static_assert(!kQuillon || (kRangeVector == 14 && kRangeList == 15 && kListIteratorClassId == 16 &&
                            kRangeMap == 17 && kMapIteratorClassId == 18));

} // namespace

// The profile itself is a compile-time constant because it needs no more than the addresses and
// sizes of the lists; their entries are filled later, at startup. The extern declaration in
// quillon_profile.h is what gives this const object external linkage, so that include must stay.
constinit const NativeTableProfile quillonTables = {
    .name = "Quillon",
    .launcherClasses = kLauncherClasses,
    .nativeClasses = kNativeClasses,
    .remoteCallProxy = remoteCallProxy,
};

} // namespace mrvm

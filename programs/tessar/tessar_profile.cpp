// The classes of Tessar, in registration order, with their ids: the
// launcher's classes (primitive, core and exception classes, /_system_), then
// the native class library. The order of the classes decides which handler a
// shared position keeps, so it is part of the interface with every image.
#include "programs/tessar/tessar_profile.h"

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

// A class's place in the list, its classId and its valueTag are independent: /Object stands
// twelfth but has id 9, and /int has id 5 but tag 4. /Pointer's tag 12 lies outside the range 1 to
// 10 that classForElementType in array.cpp looks up, so an array of pointers needs its class
// handed in, as Array::init does. A parent is named by path and stands before its children:
// /Exception, then /Error, then /OutOfMemoryError and /RuntimeError. The ids here are 1 to 15, 20
// to 35, 38 and 39.
const NativeClassSpec kLauncherClasses[] = {
    {.path = "/bool", .classId = 1, .valueTag = 8, .form = ClassForm::builtin},
    {.path = "/byte", .classId = 2, .valueTag = 1, .form = ClassForm::builtin},
    {.path = "/char", .classId = 3, .valueTag = 2, .form = ClassForm::builtin},
    {.path = "/short", .classId = 4, .valueTag = 3, .form = ClassForm::builtin},
    {.path = "/int", .classId = 5, .valueTag = 4, .form = ClassForm::builtin},
    {.path = "/long", .classId = 6, .valueTag = 5, .form = ClassForm::builtin},
    {.path = "/float", .classId = 7, .valueTag = 6, .form = ClassForm::builtin},
    {.path = "/double", .classId = 8, .valueTag = 7, .form = ClassForm::builtin},
    {.path = "/Pointer", .classId = 11, .valueTag = 12, .form = ClassForm::builtin},
    nativeClass(stringNatives, {.classId = 10, .valueTag = 9}),
    nativeClass(threadNatives, {.classId = 39}),
    {.path = "/Object", .classId = 9, .form = ClassForm::builtin},
    {.path = "/Class", .classId = 15, .form = ClassForm::builtin},
    {.path = "/Method", .classId = 13, .form = ClassForm::builtin},
    {.path = "/Field", .classId = 14, .form = ClassForm::builtin},
    {.path = "/Array", .classId = 12, .form = ClassForm::builtin},
    {.path = "/Exception", .classId = 20, .form = ClassForm::exception},
    nativeClass(systemNatives, {.classId = 38, .form = ClassForm::system}),
    {.path = "/Error", .classId = 21, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/DivByZeroException", .classId = 26, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IndexOutOfBoundsException", .classId = 27, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/ArrayStoreException", .classId = 28, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/ClassCastException", .classId = 29, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IllegalArgumentException", .classId = 30, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/NullPointerException", .classId = 31, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/OutOfMemoryError", .classId = 32, .parentPath = "/Error", .form = ClassForm::exception},
    {.path = "/InvalidIteratorException", .classId = 33, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/StackOverflowException", .classId = 34, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/IOException", .classId = 22, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/TimeoutException", .classId = 35, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/InterruptedException", .classId = 23, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/RuntimeException", .classId = 24, .parentPath = "/Exception", .form = ClassForm::exception},
    {.path = "/RuntimeError", .classId = 25, .parentPath = "/Error", .form = ClassForm::exception},
};
// Eighteen classes up to the system class, then fifteen with a parent. That is four more than
// Quillon's list, which has no /Pointer, /Array, /Error or /RuntimeError. The count guards against
// an entry added or dropped by accident; it says nothing about order or ids, which have to be
// compared by hand after an edit.
static_assert(std::size(kLauncherClasses) == 33);

// The first 53 entries follow the same order of families as Quillon's list, and the nine from
// webSocketSessionNatives on are registered here alone. Ids do not follow position: fileNatives
// stands 49th with id 36, and signalHandlerNatives with 82 comes before libraryNatives with 76.
// Together with kLauncherClasses the ids run from 1 to 100 without a repeat, leaving 16 to 19 and
// 50 free, so a new class needs one of those or a number above 100. Entries go through plain
// nativeClass, which leaves the fields as the registration gives them.
const NativeClassSpec kNativeClasses[] = {
    nativeClass(vectorNatives, {.classId = 40}),
    nativeClass(listNatives, {.classId = 41}),
    nativeClass(listIteratorNatives, {.classId = 42}),
    nativeClass(mapNatives, {.classId = 43}),
    nativeClass(mapIteratorNatives, {.classId = 44}),
    nativeClass(patternNatives, {.classId = 45}),
    nativeClass(patternResultNatives, {.classId = 46}),
    nativeClass(inetAddressNatives, {.classId = 60}),
    nativeClass(unsiNatives, {.classId = 49}),
    nativeClass(httpRequestNatives, {.classId = 47}),
    nativeClass(asyncInputNatives, {.classId = 48}),
    nativeClass(mathNatives, {.classId = 51}),
    nativeClass(streamNatives, {.classId = 52}),
    nativeClass(base64Natives, {.classId = 53}),
    nativeClass(jsonNodeNatives, {.classId = 62}),
    nativeClass(jsonObjectNatives, {.classId = 54}),
    nativeClass(jsonArrayNatives, {.classId = 55}),
    nativeClass(timerNatives, {.classId = 56}),
    nativeClass(timerTaskNatives, {.classId = 57}),
    nativeClass(streamSocketNatives, {.classId = 58}),
    nativeClass(datagramSocketNatives, {.classId = 59}),
    nativeClass(datagramPacketNatives, {.classId = 83}),
    nativeClass(processNatives, {.classId = 61}),
    nativeClass(xregularNatives, {.classId = 63}),
    nativeClass(xregularResultNatives, {.classId = 64}),
    nativeClass(cryptoNatives, {.classId = 65}),
    nativeClass(zipArchiveNatives, {.classId = 66}),
    nativeClass(zipFileNatives, {.classId = 67}),
    nativeClass(zipEntryNatives, {.classId = 68}),
    nativeClass(asyncOutputNatives, {.classId = 70}),
    nativeClass(unsiInputNatives, {.classId = 72}),
    nativeClass(unsiOutputNatives, {.classId = 71}),
    nativeClass(ircpEventHandlerNatives, {.classId = 73}),
    nativeClass(remoteCallPipeNatives, {.classId = 69}),
    nativeClass(xmlObjectNatives, {.classId = 74}),
    nativeClass(crashHandlerNatives, {.classId = 75}),
    nativeClass(signalHandlerNatives, {.classId = 82}),
    nativeClass(libraryNatives, {.classId = 76}),
    nativeClass(lockNatives, {.classId = 77}),
    nativeClass(readWriteLockNatives, {.classId = 78}),
    nativeClass(reentrantLockNatives, {.classId = 79}),
    nativeClass(unreentrantLockNatives, {.classId = 80}),
    nativeClass(reentrantReadWriteLockNatives, {.classId = 81}),
    nativeClass(httpServletRequestNatives, {.classId = 87}),
    nativeClass(httpServletResponseNatives, {.classId = 88}),
    nativeClass(httpServletNatives, {.classId = 86}),
    nativeClass(websiteNatives, {.classId = 84}),
    nativeClass(httpServerNatives, {.classId = 85}),
    nativeClass(fileNatives, {.classId = 36}),
    nativeClass(gzipInputStreamNatives, {.classId = 89}),
    nativeClass(gzipOutputStreamNatives, {.classId = 90}),
    nativeClass(byteArrayOutputStreamNatives, {.classId = 91}),
    nativeClass(stringBufferNatives, {.classId = 37}),
    nativeClass(webSocketSessionNatives, {.classId = 92}),
    nativeClass(x509CertificateNatives, {.classId = 96}),
    nativeClass(cipherNatives, {.classId = 93}),
    nativeClass(keyFactoryNatives, {.classId = 95}),
    nativeClass(keyNatives, {.classId = 94}),
    nativeClass(signatureNatives, {.classId = 97}),
    nativeClass(requestParseListenerNatives, {.classId = 98}),
    nativeClass(servletRequestItemNatives, {.classId = 99}),
    nativeClass(calendarNatives, {.classId = 100}),
};
// Counts entries only, so a repeated id would pass. The assertion below covers five ids: giving
// the vector class another number than 40, for instance, stops a Tessar build until kRangeVector
// is changed to match. In a Quillon build those constants carry Quillon's numbers, and kQuillon
// being true lets the check pass without comparing them.
static_assert(std::size(kNativeClasses) == 62);
// The collection natives and range loops built for Tessar number these
// classes as this list does.
static_assert(kQuillon || (kRangeVector == 40 && kRangeList == 41 && kListIteratorClassId == 42 &&
                           kRangeMap == 43 && kMapIteratorClassId == 44));

} // namespace

// Constant initialisation works although the lists are filled at startup, because the profile
// takes just their addresses and sizes. Code that runs before main can therefore reach this object
// and still find class entries that are not filled in yet. The extern declaration in
// tessar_profile.h gives the const object external linkage; without that include it would be local
// to this file and main.cpp could not link to it.
constinit const NativeTableProfile tessarTables = {
    .name = "Tessar",
    .launcherClasses = kLauncherClasses,
    .nativeClasses = kNativeClasses,
    .remoteCallProxy = remoteCallProxy,
};

} // namespace mrvm

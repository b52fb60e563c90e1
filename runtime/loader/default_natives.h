// The natives that do nothing.
//
// The interface-like classes (/Stream, the lock interfaces, the asynchronous
// and remote-call event interfaces, the handler interfaces) register these
// as their defaults: merle classes derived from them override the positions,
// and native subclasses register real handlers at the same positions.
// Thread.run and the servlet callbacks do nothing in the same way. Each
// returns at once and leaves the result as the caller prepared it. Every
// handler is a function of its own: handler addresses identify natives.
#pragma once

#include "runtime/core/class_registry.h"

namespace mrvm {

// /Stream
void streamRead(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamWrite(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamSeek(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamGetPosition(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamLength(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamAvailable(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamFlush(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void streamClose(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /Lock
void lockLock(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void lockUnlock(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void lockTrylock(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /ReadWriteLock
void readWriteLockLockRead(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockUnlockRead(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockTrylockRead(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockLockWrite(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockUnlockWrite(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void readWriteLockTrylockWrite(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /AsyncInput
void asyncInputNotify(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncInputNewInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncInputDataArrives(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncInputDeleteInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncInputInactiveTimeout(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /AsyncOutput
void asyncOutputDataDeparture(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputDeleteInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputNewInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputGetInstanceId(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputCloneContext(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void asyncOutputReleaseContext(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /IRCPEventHandler
void ircpEventHandlerOnNewInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void ircpEventHandlerOnDeleteInstance(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void ircpEventHandlerOnAccessFailed(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void ircpEventHandlerOnTimeout(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /TimerTask
void timerTaskRun(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /ICrashHandler
void crashHandlerOnCrash(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /ISystemSignalHandler
void systemSignalHandlerOnSignal(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// /RequestParseListener
void requestParseListenerOnItemParsed(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

// The servlet callbacks: HttpServlet.doGet, doPost and the WebSocket callbacks.
void httpServletDoGet(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletDoPost(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnOpen(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnClose(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnError(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnMessage(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
void httpServletOnBinary(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);
// Thread.run: merle subclasses of /Thread override it.
void threadRun(Context* context, Value& receiver, const ArgumentWindow& args, Value& result);

} // namespace mrvm

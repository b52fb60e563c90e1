/* A native library that calls merle code through the environment while the
 * program starts: it makes a /Greeter, calls greet(String) by member
 * reference and again by position, reads a field, and prints what came back. */
#include <stdint.h>
#include <stdio.h>

#include "runtime/loader/mnl.h"

/* Greeter is called along two paths that must agree. The first takes a member out of the array
   findMethods answers and passes the argument in an object array to invoke; the second pushes the
   argument and tells invokeMethod how many were pushed. Both use the context from the attach, and
   the handles stay alive until the results are printed. */
int32_t MNLMain(MnlEnv* env, const MnlFunctionTable* t, int32_t reason) {
    MnlBool attached = 0;
    MnlContext* context = t->attachCurrentThread(env, &attached);
    int marker = 0;
    MnlValue* klass = t->findClass(env, "Greeter");
    MnlValue* greeter = t->newObject(env, context, klass, &marker);

    MnlValue* methods = t->findMethods(env, context, klass, "greet");
    MnlValue* member = t->newEmptyHandle(env);
    t->getObjectArrayRegion(env, methods, 0, &member, 1);
    MnlValue* who = t->newEmptyHandle(env);
    /* The length counts the newline but not the closing zero: 12 characters and "\n" make 13. */
    t->setString(env, NULL, who, "hello from C\n", 13);
    MnlValue* arguments = t->newObjectArray(env, 1);
    t->setObjectArrayRegion(env, context, arguments, 0, &who, 1);
    MnlValue* result = t->newEmptyHandle(env);
    int32_t answer = t->invoke(env, context, greeter, member, arguments, result,
                               MNL_INVOKE_CHECK_ARGUMENTS | MNL_INVOKE_PUSH_ARGUMENTS);
    int32_t byReference = -1;
    t->getInt(env, result, &byReference);

    t->setString(env, NULL, who, "again\n", 6);
    /* The push must come right before the call, whose last argument, 1, is the number of values
       pushed. */
    t->pushValue(env, context, who);
    MnlValue* second = t->invokeMethod(env, context, greeter, t->getMethod(env, greeter, 0), 1);
    int32_t byPosition = -1;
    t->getInt(env, second, &byPosition);

    int32_t field = -1;
    t->getInt(env, t->getField(env, greeter, 0), &field);
    printf("calls: reason %d invoke %d result %d invokeMethod %d field %d\n", (int)reason, (int)answer,
           (int)byReference, (int)byPosition, (int)field);
    fflush(stdout);

    MnlValue* owned[] = {klass, greeter, methods, member, who, arguments, result, second};
    for (unsigned i = 0; i < sizeof owned / sizeof owned[0]; i++)
        t->deleteHandle(env, owned[i]);
    /* Detach only if the attach above was the one that joined this thread. */
    if (attached)
        t->detachCurrentThread(env, context);
    return 0;
}

/* A native library built against Quillon's table of 104 entries. MNLMain
 * reports its reason and whether entries on both sides of the places where
 * the newer table has more entries reach the operations this header names
 * them by; MNLExit reports that it ran. Built twice, under two names, so that
 * a library loaded before main and one loaded by a class binding can be told
 * apart. */
#include <stdio.h>
#include <string.h>

#include "runtime/loader/mnl_quillon.h"

#ifndef QUILLON_LIBRARY_NAME
#define QUILLON_LIBRARY_NAME "link"
#endif

#define VISIBLE __attribute__((visibility("default")))

/* Whether a name answered with its length is `expected`; `length` is read
 * after the call that wrote it. */
static int sameText(const char* text, const char* expected, const uint64_t* length) {
  return text && *length == strlen(expected) && memcmp(text, expected, *length) == 0;
}

/* The number of the first check that failed, or 0. */
static int checkTable(MnlEnv* env, const MnlQuillonFunctionTable* table) {
  if (table->self(env) != env)
    return 1;
  MnlValue* number = table->newEmptyHandle(env);
  if (!number)
    return 2;
  table->setInt(env, number, 41);
  int32_t out = 0;
  int failed = 0;
  uint64_t length = 0;
  MnlValue* text = table->findClass(env, "String");
  MnlValue* numberClass = table->getClass(env, number);
  if (!table->getInt(env, number, &out) || out != 41)
    failed = 3;
  else if (table->getValueType(env, number) != 4)
    failed = 4;
  else if (table->getObject(env, number) != NULL)
    failed = 5;
  else if (!sameText(table->getClassName(env, text, &length), "String", &length))
    failed = 6;
  else if (!sameText(table->getClassName(env, numberClass, &length), "int", &length))
    failed = 7;
  else if (!table->isClass(env, text) || table->isArray(env, number))
    failed = 8;
  table->deleteHandle(env, numberClass);
  table->deleteHandle(env, text);
  table->deleteHandle(env, number);
  return failed;
}

VISIBLE int32_t MNLMain(MnlEnv* env, const MnlQuillonFunctionTable* table, int32_t reason) {
  int failed = env && table ? checkTable(env, table) : 1;
  if (failed)
    printf("%s MNLMain reason %d table wrong at check %d\n", QUILLON_LIBRARY_NAME, (int)reason, failed);
  else
    printf("%s MNLMain reason %d table ok\n", QUILLON_LIBRARY_NAME, (int)reason);
  fflush(stdout);
  return 0;
}

VISIBLE void MNLExit(MnlEnv* env) {
  printf("%s MNLExit environment %s\n", QUILLON_LIBRARY_NAME, env ? "ok" : "missing");
  fflush(stdout);
}

/* The interface a native library includes: the environment and its table of functions.
 *
 * A native library exports MNLMain(env, table, reason) and optionally MNLExit(env).
 * Every entry of the table takes the environment first. Lookups answer null, -1, 0
 * or false on unsuitable arguments; misuse of the invocation entries raises
 * /RuntimeError on the calling thread. Texts handed out by toText and
 * takeUncaughtException are freed with freeMemory; texts answered by the name and
 * string getters are borrowed. The order of the entries is fixed: libraries are
 * compiled against it. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The one environment object. */
typedef struct MnlEnv MnlEnv;
/* A value cell (24 bytes; 32 in Quillon): a handle lent from the handle pool,
 * or a cell inside the runtime (a field, an array element). Member references
 * are values too. */
typedef struct MnlValue MnlValue;
/* The calling thread's context. */
typedef struct MnlContext MnlContext;
/* A method's descriptor inside a class's method table. */
typedef struct MnlMethod MnlMethod;
/* A runtime object (instance, class object, array). */
typedef struct MnlObject MnlObject;
/* 0 or 1 in results; any non-zero byte counts as true in arguments. */
typedef uint8_t MnlBool;

/* The member reference that stands for calling the object itself. */
#define MNL_CALL_SELF ((MnlValue*)(uintptr_t)64)

/* Flags of invoke. */
#define MNL_INVOKE_CHECK_ARGUMENTS 0x01
/* The invoke flags are separate bits and are joined with |, so checking and pushing together is
   0x03. */
#define MNL_INVOKE_PUSH_ARGUMENTS 0x02
#define MNL_INVOKE_RESTORE_FRAMES 0x08

/* Reasons passed to MNLMain. */
#define MNL_REASON_START 1
/* Both reasons are non-zero, so MNLMain has to compare its third argument with a constant; testing
   it for truth tells nothing. */
#define MNL_REASON_LOAD_LIBRARY 1054

/* Values of leakTracking's mode. */
#define MNL_LEAKS_OFF 0
/* The modes other than off are single bits, so joined values stay distinct: recording together
   with the free check is 1 | 8 = 9. */
#define MNL_LEAKS_RECORD 1
#define MNL_LEAKS_DUMP 2
#define MNL_LEAKS_BREAK_AT 4
#define MNL_LEAKS_CHECK_FREE 8

/* A library calls through the position of an entry, not its name. With 8-byte pointers invoke,
   slot 38, lies at byte 304. Inserting, removing or swapping an entry would make compiled
   libraries call a different function, often with other parameters. */
typedef struct MnlFunctionTable {
  MnlEnv* (*self)(MnlEnv* env);                                                         /*   0 */
  /* Keeps slot 1 occupied. Without it findClassIndex would move from 2 to 1, and every later entry
     with it. */
  void (*reserved1)(MnlEnv* env);                                                       /*   1 */
  /* Compare the answer with -1 before passing it on: 0 can be a real index, so a test for truth
     would mix up hit and miss. */
  int32_t (*findClassIndex)(MnlEnv* env, const char* qualifiedName);                    /*   2 */
  MnlValue* (*getClassByIndex)(MnlEnv* env, int32_t classIndex);                        /*   3 */
  /* The id and the `position` that getMethod takes are both int32_t, so the compiler will not
     notice when one is passed for the other. */
  int32_t (*findFunctionId)(MnlEnv* env, const char* name);                             /*   4 */
  /* Answers a descriptor, which invokeMethod takes. invoke wants a member reference instead, and
     that is an MnlValue. */
  MnlMethod* (*getMethod)(MnlEnv* env, MnlValue* object, int32_t position);             /*   5 */
  MnlMethod* (*getMethodOfClass)(MnlEnv* env, MnlValue* object, int32_t classIndex,
                                 int32_t position);                                     /*   6 */
  MnlMethod* (*getStaticMethod)(MnlEnv* env, MnlValue* object, int32_t position);       /*   7 */
  /* The second argument is ignored, but it still has its place: the name must be passed third. */
  int32_t (*findSymbol)(MnlEnv* env, const void* ignored, const char* name);            /*   8 */
  const char* (*getSymbolName)(MnlEnv* env, const void* ignored, int32_t index);        /*   9 */
  int32_t (*findFieldId)(MnlEnv* env, const char* name);                                /*  10 */
  /* A field's cell lies inside the runtime and is not lent from the handle pool, so it is not one
     to give to deleteHandle. */
  MnlValue* (*getField)(MnlEnv* env, MnlValue* object, int32_t position);               /*  11 */
  MnlValue* (*getStaticField)(MnlEnv* env, MnlValue* object, int32_t position);         /*  12 */
  /* Pushes one value per call. invokeMethod has no parameter for the arguments, only for their
     count, so they must reach the context before it. */
  void (*pushValue)(MnlEnv* env, MnlContext* context, MnlValue* value);                 /*  13 */
  void* (*getArrayElements)(MnlEnv* env, MnlValue* array);                              /*  14 */
  /* There are two results: the context is returned and the flag is written through `attached`.
     Keep the context, since detachCurrentThread and the invocation entries ask for it. */
  MnlContext* (*attachCurrentThread)(MnlEnv* env, MnlBool* attached);                   /*  15 */
  void (*detachCurrentThread)(MnlEnv* env, MnlContext* context);                        /*  16 */
  /* Takes a handle from the pool; deleteHandle gives it back. */
  MnlValue* (*newHandle)(MnlEnv* env, MnlValue* source);                                /*  17 */
  void (*deleteHandle)(MnlEnv* env, MnlValue* handle);                                  /*  18 */
  void (*clearHandle)(MnlEnv* env, MnlValue* handle);                                   /*  19 */
  void (*leakTracking)(MnlEnv* env, uint32_t mode, uint64_t value);                     /*  20 */
  /* Object pointers and value cells are different types and do not stand in for each other.
     newObjectHandle leads back from an object to a value. */
  MnlObject* (*getObject)(MnlEnv* env, MnlValue* value);                                /*  21 */
  MnlValue* (*newObjectHandle)(MnlEnv* env, MnlObject* object);                         /*  22 */
  MnlValue* (*findClass)(MnlEnv* env, const char* name);                                /*  23 */
  MnlValue* (*findMethods)(MnlEnv* env, MnlContext* context, MnlValue* klass,
                           const char* name);                                           /*  24 */
  /* A 0 is ambiguous: it can mean a member without flags or an unsuitable argument. */
  uint16_t (*getMethodFlags)(MnlEnv* env, MnlValue* member);                            /*  25 */
  uint16_t (*getMemberFlags)(MnlEnv* env, MnlValue* member);                            /*  26 */
  const char* (*getMemberName)(MnlEnv* env, MnlValue* member, uint64_t* length);        /*  27 */
  /* Has the same signature as entry 27, so the compiler accepts either in place of the other. */
  const char* (*getMemberNameUnchecked)(MnlEnv* env, MnlValue* member,
                                        uint64_t* length);                              /*  28 */
  const char* (*getClassName)(MnlEnv* env, MnlValue* klass, uint64_t* length);          /*  29 */
  MnlValue* (*findFields)(MnlEnv* env, MnlContext* context, MnlValue* klass,
                          const char* name);                                            /*  30 */
  MnlValue* (*getReturnType)(MnlEnv* env, MnlContext* context, MnlValue* member);       /*  31 */
  /* A method without parameters and an unsuitable member both give 0. */
  uint16_t (*getParameterCount)(MnlEnv* env, MnlValue* member);                         /*  32 */
  MnlValue* (*getParameterType)(MnlEnv* env, MnlContext* context, MnlValue* member,
                                int32_t index);                                         /*  33 */
  MnlValue* (*getMemberType)(MnlEnv* env, MnlContext* context, MnlValue* member);       /*  34 */
  MnlValue* (*getFieldValue)(MnlEnv* env, MnlValue* object, MnlValue* member);          /*  35 */
  /* The store can be refused, so look at the answer. Unlike the read in entry 35, it also needs
     the calling thread's context. */
  MnlBool (*setFieldValue)(MnlEnv* env, MnlContext* context, MnlValue* object,
                           MnlValue* member, MnlValue* value);                          /*  36 */
  /* False means either that the class is not a subclass or that an argument was unsuitable;
     isClass can tell the two apart beforehand. */
  MnlBool (*isSubclassOf)(MnlEnv* env, MnlValue* klass, MnlValue* super);               /*  37 */
  /* MNL_CALL_SELF goes in `member`; it is a marker with the value 64, not an address to read from.
     `arguments` is a single MnlValue pointer, unlike the arrays of pointers that the object region
     entries take. The called method's value comes back through `result`, apart from the returned
     int32_t. */
  int32_t (*invoke)(MnlEnv* env, MnlContext* context, MnlValue* object, MnlValue* member,
                    MnlValue* arguments, MnlValue* result, int32_t flags);              /*  38 */
  /* The number setters answer nothing, so a caller learns of no refusal here. The byte, char and
     short forms take an int32_t, which leaves the range to the caller: 300 compiles for setByte
     although it does not fit in 8 bits. */
  void (*setByte)(MnlEnv* env, MnlValue* value, int32_t number);                        /*  39 */
  void (*setChar)(MnlEnv* env, MnlValue* value, int32_t number);                        /*  40 */
  void (*setShort)(MnlEnv* env, MnlValue* value, int32_t number);                       /*  41 */
  void (*setInt)(MnlEnv* env, MnlValue* value, int32_t number);                         /*  42 */
  void (*setLong)(MnlEnv* env, MnlValue* value, int64_t number);                        /*  43 */
  void (*setFloat)(MnlEnv* env, MnlValue* value, float number);                         /*  44 */
  void (*setDouble)(MnlEnv* env, MnlValue* value, double number);                       /*  45 */
  void (*setBool)(MnlEnv* env, MnlValue* value, int32_t truth);                         /*  46 */
  /* The length is explicit, so the bytes need no terminator. The ignored pointer comes before the
     value here, unlike in the other setters. */
  MnlBool (*setString)(MnlEnv* env, const void* ignored, MnlValue* value,
                       const char* bytes, int32_t length);                              /*  47 */
  /* The destination comes first, as in memcpy. Both have the same type, so swapped arguments
     compile. */
  void (*assign)(MnlEnv* env, MnlValue* destination, MnlValue* source);                 /*  48 */
  /* In this group the returned byte tells whether the read worked and the number goes through
     `out`. Test the first before using the second. */
  MnlBool (*getByte)(MnlEnv* env, MnlValue* value, uint8_t* out);                       /*  49 */
  /* Writes 16 bits, so a C char is too small to receive it. */
  MnlBool (*getChar)(MnlEnv* env, MnlValue* value, uint16_t* out);                      /*  50 */
  MnlBool (*getShort)(MnlEnv* env, MnlValue* value, int16_t* out);                      /*  51 */
  MnlBool (*getInt)(MnlEnv* env, MnlValue* value, int32_t* out);                        /*  52 */
  MnlBool (*getLong)(MnlEnv* env, MnlValue* value, int64_t* out);                       /*  53 */
  MnlBool (*getFloat)(MnlEnv* env, MnlValue* value, float* out);                        /*  54 */
  MnlBool (*getDouble)(MnlEnv* env, MnlValue* value, double* out);                      /*  55 */
  /* Two truths are involved: the answer says whether a value was read, and `out` holds the value.
     A stored false gives an answer of 1 and an `out` of 0. */
  MnlBool (*getBool)(MnlEnv* env, MnlValue* value, uint8_t* out);                       /*  56 */
  /* The length is 32 bits wide here, while the name getters and entry 90 write 64 bits. Pass a
     variable of the matching width. */
  MnlBool (*getString)(MnlEnv* env, MnlValue* value, const char** text,
                       uint32_t* length);                                               /*  57 */
  MnlBool (*isArray)(MnlEnv* env, MnlValue* value);                                     /*  58 */
  /* An empty array and a value that is no array both give 0; isArray separates them. */
  uint64_t (*getArrayLength)(MnlEnv* env, MnlValue* array);                             /*  59 */
  /* The pointer carries neither element type nor count; they come from getArrayElementType and
     getArrayLength. */
  void* (*getPrimitiveArrayData)(MnlEnv* env, MnlValue* array);                         /*  60 */
  MnlValue* (*newEmptyHandle)(MnlEnv* env);                                             /*  61 */
  /* The ten creators in slots 62 to 71 share one signature, so the compiler will not notice a
     wrong element type. Lengths are signed 32-bit here, although getArrayLength answers 64 bits. */
  MnlValue* (*newByteArray)(MnlEnv* env, int32_t length);                               /*  62 */
  MnlValue* (*newCharArray)(MnlEnv* env, int32_t length);                               /*  63 */
  MnlValue* (*newShortArray)(MnlEnv* env, int32_t length);                              /*  64 */
  MnlValue* (*newIntArray)(MnlEnv* env, int32_t length);                                /*  65 */
  MnlValue* (*newLongArray)(MnlEnv* env, int32_t length);                               /*  66 */
  MnlValue* (*newFloatArray)(MnlEnv* env, int32_t length);                              /*  67 */
  MnlValue* (*newDoubleArray)(MnlEnv* env, int32_t length);                             /*  68 */
  MnlValue* (*newBoolArray)(MnlEnv* env, int32_t length);                               /*  69 */
  MnlValue* (*newStringArray)(MnlEnv* env, int32_t length);                             /*  70 */
  MnlValue* (*newObjectArray)(MnlEnv* env, int32_t length);                             /*  71 */
  /* In the region entries `start` and `count` are unsigned, so a -1 turns into
     18446744073709551615. The buffer is a void pointer, so its element width is not checked by the
     compiler: ten ints take 40 bytes. */
  MnlBool (*setByteArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                const void* source, uint64_t count);                    /*  72 */
  MnlBool (*setCharArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                const void* source, uint64_t count);                    /*  73 */
  MnlBool (*setShortArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                 const void* source, uint64_t count);                   /*  74 */
  MnlBool (*setIntArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                               const void* source, uint64_t count);                     /*  75 */
  MnlBool (*setLongArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                const void* source, uint64_t count);                    /*  76 */
  MnlBool (*setFloatArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                 const void* source, uint64_t count);                   /*  77 */
  MnlBool (*setDoubleArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                  const void* source, uint64_t count);                  /*  78 */
  MnlBool (*setBoolArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                const void* source, uint64_t count);                    /*  79 */
  /* `texts` and `lengths` run in parallel, one item of each per string. The lengths are int32_t
     here but uint64_t in entry 90, so an array filled by that read cannot be passed back
     unchanged. */
  MnlBool (*setStringArrayRegion)(MnlEnv* env, const void* ignored, MnlValue* array,
                                  uint64_t start, const char* const* texts,
                                  const int32_t* lengths, uint64_t count);              /*  80 */
  /* Takes an array of pointers to cells, not a block of cells laid end to end. */
  MnlBool (*setObjectArrayRegion)(MnlEnv* env, MnlContext* context, MnlValue* array,
                                  uint64_t start, MnlValue* const* values,
                                  uint64_t count);                                      /*  81 */
  MnlBool (*getByteArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                void* destination, uint64_t count);                     /*  82 */
  MnlBool (*getCharArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                void* destination, uint64_t count);                     /*  83 */
  MnlBool (*getShortArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                 void* destination, uint64_t count);                    /*  84 */
  MnlBool (*getIntArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                               void* destination, uint64_t count);                      /*  85 */
  MnlBool (*getLongArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                void* destination, uint64_t count);                     /*  86 */
  /* Reads go double before float, unlike the writes. */
  MnlBool (*getDoubleArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                  void* destination, uint64_t count);                   /*  87 */
  /* Elsewhere a read slot is the write slot plus 10, as with 75 and 85 for int. Float and double
     break this: 77 writes floats but 87 reads doubles. */
  MnlBool (*getFloatArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                 void* destination, uint64_t count);                    /*  88 */
  MnlBool (*getBoolArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                void* destination, uint64_t count);                     /*  89 */
  MnlBool (*getStringArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                  const char** texts, uint64_t* lengths,
                                  uint64_t count);                                      /*  90 */
  /* The pointer array is const, so the caller supplies the cells and the entry can fill only what
     they point to. */
  MnlBool (*getObjectArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                  MnlValue* const* values, uint64_t count);             /*  91 */
  /* Here the pointers themselves are written into `cells`. They lead to the array's own elements,
     so a change through one changes the array. */
  MnlBool (*getArrayCells)(MnlEnv* env, MnlValue* array, uint64_t start, MnlValue** cells,
                           uint64_t count);                                             /*  92 */
  /* Takes plain terminated text; throwValue is the entry for a value that already exists. */
  uint8_t (*throwError)(MnlEnv* env, MnlContext* context, const char* message);         /*  93 */
  MnlBool (*checkArguments)(MnlEnv* env, MnlContext* context, MnlValue* member,
                            MnlValue* arguments);                                       /*  94 */
  MnlBool (*pushArguments)(MnlEnv* env, MnlContext* context, MnlValue* member,
                           MnlValue* arguments);                                        /*  95 */
  void (*debugMessage)(MnlEnv* env, const char* text);                                  /*  96 */
  void (*writeLog)(MnlEnv* env, MnlContext* context, const char* tag, int32_t level,
                   const char* content, MnlBool toEventLog);                            /*  97 */
  MnlBool (*isClass)(MnlEnv* env, MnlValue* value);                                     /*  98 */
  /* `subclasses` is a byte argument, so any non-zero value switches it on, not just 1. */
  MnlBool (*isInstanceOf)(MnlEnv* env, MnlValue* object, MnlValue* klass,
                          MnlBool subclasses);                                          /*  99 */
  uint8_t (*getValueType)(MnlEnv* env, MnlValue* value);                                /* 100 */
  /* Sixteen bits wide, while getValueType answers eight. Storing this code in a byte would cut
     0x0102 down to 0x02. */
  uint16_t (*getTypeCode)(MnlEnv* env, MnlValue* value);                                /* 101 */
  uint16_t (*getArrayElementType)(MnlEnv* env, MnlValue* array);                        /* 102 */
  MnlValue* (*getArrayElementClass)(MnlEnv* env, MnlValue* array);                      /* 103 */
  MnlValue* (*getClass)(MnlEnv* env, MnlValue* value);                                  /* 104 */
  /* Answers the object pointer, where getClass next to it answers a value. */
  MnlObject* (*getClassObject)(MnlEnv* env, MnlValue* klass);                           /* 105 */
  MnlValue* (*getSuperclass)(MnlEnv* env, MnlValue* klass);                             /* 106 */
  MnlValue* (*invokeMethod)(MnlEnv* env, MnlContext* context, MnlValue* self,
                            MnlMethod* method, int32_t argumentCount);                  /* 107 */
  MnlValue* (*newObject)(MnlEnv* env, MnlContext* context, MnlValue* klass,
                         const void* marker);                                           /* 108 */
  /* Has the signature of getObject, as wrapObject has that of newObjectHandle. They are separate
     slots, so do not take one for the other. */
  MnlObject* (*toObject)(MnlEnv* env, MnlValue* value);                                 /* 109 */
  MnlValue* (*wrapObject)(MnlEnv* env, MnlObject* object);                              /* 110 */
  /* Give the block back with freeMemory and not with the library's own free: the library and the
     runtime may use different C heaps. */
  void* (*allocMemory)(MnlEnv* env, uint64_t size);                                     /* 111 */
  void (*freeMemory)(MnlEnv* env, void* block);                                         /* 112 */
  /* No length comes back, so the end of the text is found by its terminator. */
  char* (*toText)(MnlEnv* env, MnlContext* context, MnlValue* value);                   /* 113 */
  void (*throwValue)(MnlEnv* env, MnlContext* context, MnlValue* value);                /* 114 */
  uint64_t (*collectGarbage)(MnlEnv* env, MnlBool full);                                /* 115 */
  MnlBool (*isAborting)(MnlEnv* env, MnlContext* context);                              /* 116 */
  /* `value`, `text`, `length` and `isError` are written by the call, while `clear` is only read.
     Both flags are MnlBool, but the first is passed by pointer and the second by value. */
  int32_t (*takeUncaughtException)(MnlEnv* env, MnlContext* context, MnlValue* value,
                                   char** text, uint64_t* length, MnlBool* isError,
                                   MnlBool clear);                                      /* 117 */
  /* The former policy comes back through `oldPolicy`, so a library can keep it and set it again
     when it is done. */
  MnlBool (*setExceptionPolicy)(MnlEnv* env, MnlContext* context, int32_t policy,
                                int32_t* oldPolicy);                                    /* 118 */
} MnlFunctionTable;

/* One more than the last slot number, as counting starts at 0. Raise it together with every entry
   added at the end. */
#define MNL_TABLE_ENTRIES 119

/* The entry points a native library exports. */
typedef int32_t (*MnlMainFunction)(MnlEnv* env, const MnlFunctionTable* table, int32_t reason);
/* Receives only the environment. A library that calls runtime functions on exit must have kept the
   table pointer from MNLMain. */
typedef void (*MnlExitFunction)(MnlEnv* env);

#ifdef __cplusplus
}
/* With 8-byte pointers the table must be 119 * 8 = 952 bytes. This catches an entry added or
   dropped without changing the count, but not two that were swapped, since the size stays the
   same. It is checked only when compiled as C++. */
static_assert(sizeof(MnlFunctionTable) == MNL_TABLE_ENTRIES * sizeof(void*));
#endif

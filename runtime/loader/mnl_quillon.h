/* The interface a native library built for Quillon includes: the older
 * table of 104 entries that Quillon hands to MNLMain.
 *
 * It holds the operations of mnl.h's table in the same order, without
 * clearHandle, leakTracking, getMemberFlags, getMemberNameUnchecked,
 * getArrayElementClass and the entries from toObject on. invoke takes no
 * flags, getValueType does not look into boxed objects and getMemberType
 * does not resolve the member. MNLMain gets reason 1 whether it runs before
 * main or from Library.loadLibrary. A library built for one table does not
 * fit the other. */
#pragma once

#include "runtime/loader/mnl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out, as a plain C struct of function pointers, what a native library can call. The library
   gets the environment and a pointer to this struct in its main function, and each call passes
   that environment back as the first argument, since the forwarding function behind an entry runs
   a member of MnlEnv on it. The compiled library keeps only byte offsets, so the position of an
   entry is the contract and its name is not. Lookups give indexes, handles or MnlMethod pointers,
   which the calling, value and array entries then take. The entry count and the assertion at the
   end guard the size of the layout, not its order. */
typedef struct MnlQuillonFunctionTable {
  MnlEnv* (*self)(MnlEnv* env);                                                         /*   0 */
  /* Keeps place 1 occupied. Without it findClassIndex would move from place 2 to place 1, and each
     later call of a library already built would reach its neighbour. */
  void (*reserved1)(MnlEnv* env);                                                       /*   1 */
  int32_t (*findClassIndex)(MnlEnv* env, const char* qualifiedName);                    /*   2 */
  /* Takes an integer index, as getMethodOfClass does, while findClass at place 21 goes from a name
     to a handle in one call. */
  MnlValue* (*getClassByIndex)(MnlEnv* env, int32_t classIndex);                        /*   3 */
  int32_t (*findFunctionId)(MnlEnv* env, const char* name);                             /*   4 */
  /* Gives an MnlMethod pointer, the kind invokeMethod takes. The reflection entries and invoke
     work on a member handle of type MnlValue instead, and the two are not interchangeable. */
  MnlMethod* (*getMethod)(MnlEnv* env, MnlValue* object, int32_t position);             /*   5 */
  MnlMethod* (*getMethodOfClass)(MnlEnv* env, MnlValue* object, int32_t classIndex,
                                 int32_t position);                                     /*   6 */
  MnlMethod* (*getStaticMethod)(MnlEnv* env, MnlValue* object, int32_t position);       /*   7 */
  /* The second argument has to be passed although it is called ignored: leaving it out would put
     name in its place. */
  int32_t (*findSymbol)(MnlEnv* env, const void* ignored, const char* name);            /*   8 */
  const char* (*getSymbolName)(MnlEnv* env, const void* ignored, int32_t index);        /*   9 */
  int32_t (*findFieldId)(MnlEnv* env, const char* name);                                /*  10 */
  MnlValue* (*getField)(MnlEnv* env, MnlValue* object, int32_t position);               /*  11 */
  MnlValue* (*getStaticField)(MnlEnv* env, MnlValue* object, int32_t position);         /*  12 */
  /* Puts one value on the context's stack. This is how a library supplies arguments for
     invokeMethod, which has no parameter for them. */
  void (*pushValue)(MnlEnv* env, MnlContext* context, MnlValue* value);                 /*  13 */
  void* (*getArrayElements)(MnlEnv* env, MnlValue* array);                              /*  14 */
  /* Returns the context and reports through attached as well. Keep the context, because
     detachCurrentThread has to be given it. */
  MnlContext* (*attachCurrentThread)(MnlEnv* env, MnlBool* attached);                   /*  15 */
  void (*detachCurrentThread)(MnlEnv* env, MnlContext* context);                        /*  16 */
  MnlValue* (*newHandle)(MnlEnv* env, MnlValue* source);                                /*  17 */
  /* clearHandle has no entry in this table, so a library built on it gives up its handles here. */
  void (*deleteHandle)(MnlEnv* env, MnlValue* handle);                                  /*  18 */
  /* First entry whose place differs from its slot in MnlEnv. Places 0 to 18 equal the slots;
     clearHandle and leakTracking hold slots 19 and 20, so getObject is slot 21 but place 19. */
  MnlObject* (*getObject)(MnlEnv* env, MnlValue* value);                                /*  19 */
  /* Leads from an object pointer back to a handle, the reverse of getObject. wrapObject has no
     entry here, so a pointer from getClassObject needs this one before it can go to an entry that
     takes a handle. */
  MnlValue* (*newObjectHandle)(MnlEnv* env, MnlObject* object);                         /*  20 */
  MnlValue* (*findClass)(MnlEnv* env, const char* name);                                /*  21 */
  MnlValue* (*findMethods)(MnlEnv* env, MnlContext* context, MnlValue* klass,
                           const char* name);                                           /*  22 */
  uint16_t (*getMethodFlags)(MnlEnv* env, MnlValue* member);                            /*  23 */
  /* Stores a 64-bit length, as getClassName does, while getString stores 32 bits. A 4-byte
     variable passed here through a cast would be overrun by 4 bytes. */
  const char* (*getMemberName)(MnlEnv* env, MnlValue* member, uint64_t* length);        /*  24 */
  /* From here to getSuperclass the place is the slot less 4, as getMemberFlags and
     getMemberNameUnchecked are left out too: this is slot 29 at place 25, and getSuperclass is
     slot 105 at place 101. */
  const char* (*getClassName)(MnlEnv* env, MnlValue* klass, uint64_t* length);          /*  25 */
  MnlValue* (*findFields)(MnlEnv* env, MnlContext* context, MnlValue* klass,
                          const char* name);                                            /*  26 */
  MnlValue* (*getReturnType)(MnlEnv* env, MnlContext* context, MnlValue* member);       /*  27 */
  uint16_t (*getParameterCount)(MnlEnv* env, MnlValue* member);                         /*  28 */
  MnlValue* (*getParameterType)(MnlEnv* env, MnlContext* context, MnlValue* member,
                                int32_t index);                                         /*  29 */
  /* Reads the member's type record as it stands: null until the member was
   * resolved by another entry, and null for a class named by its link slot. */
  MnlValue* (*getMemberType)(MnlEnv* env, MnlContext* context, MnlValue* member);       /*  30 */
  MnlValue* (*getFieldValue)(MnlEnv* env, MnlValue* object, MnlValue* member);          /*  31 */
  MnlBool (*setFieldValue)(MnlEnv* env, MnlContext* context, MnlValue* object,
                           MnlValue* member, MnlValue* value);                          /*  32 */
  /* Both classes have the same type, so swapped arguments compile and ask the opposite question:
     the possible subclass comes first. */
  MnlBool (*isSubclassOf)(MnlEnv* env, MnlValue* klass, MnlValue* super);               /*  33 */
  /* Pushes the array's elements as the call's arguments; nothing is checked. */
  int32_t (*invoke)(MnlEnv* env, MnlContext* context, MnlValue* object, MnlValue* member,
                    MnlValue* arguments, MnlValue* result);                             /*  34 */
  void (*setByte)(MnlEnv* env, MnlValue* value, int32_t number);                        /*  35 */
  void (*setChar)(MnlEnv* env, MnlValue* value, int32_t number);                        /*  36 */
  void (*setShort)(MnlEnv* env, MnlValue* value, int32_t number);                       /*  37 */
  void (*setInt)(MnlEnv* env, MnlValue* value, int32_t number);                         /*  38 */
  void (*setLong)(MnlEnv* env, MnlValue* value, int64_t number);                        /*  39 */
  void (*setFloat)(MnlEnv* env, MnlValue* value, float number);                         /*  40 */
  void (*setDouble)(MnlEnv* env, MnlValue* value, double number);                       /*  41 */
  void (*setBool)(MnlEnv* env, MnlValue* value, int32_t truth);                         /*  42 */
  /* The length is a signed 32-bit number, but getString reports an unsigned one, so a length above
     2147483647 cannot be handed on unchanged. */
  MnlBool (*setString)(MnlEnv* env, const void* ignored, MnlValue* value,
                       const char* bytes, int32_t length);                              /*  43 */
  /* The destination comes first. Both handles have the same type, so the compiler does not notice
     a swap. */
  void (*assign)(MnlEnv* env, MnlValue* destination, MnlValue* source);                 /*  44 */
  /* In this group of reads the value arrives through out and the returned MnlBool is separate from
     it. The byte is unsigned: the bits 0xFF read as 255, not -1. */
  MnlBool (*getByte)(MnlEnv* env, MnlValue* value, uint8_t* out);                       /*  45 */
  MnlBool (*getChar)(MnlEnv* env, MnlValue* value, uint16_t* out);                      /*  46 */
  MnlBool (*getShort)(MnlEnv* env, MnlValue* value, int16_t* out);                      /*  47 */
  MnlBool (*getInt)(MnlEnv* env, MnlValue* value, int32_t* out);                        /*  48 */
  MnlBool (*getLong)(MnlEnv* env, MnlValue* value, int64_t* out);                       /*  49 */
  MnlBool (*getFloat)(MnlEnv* env, MnlValue* value, float* out);                        /*  50 */
  MnlBool (*getDouble)(MnlEnv* env, MnlValue* value, double* out);                      /*  51 */
  /* The truth value is the uint8_t behind out. Testing the returned MnlBool instead would not test
     the value. */
  MnlBool (*getBool)(MnlEnv* env, MnlValue* value, uint8_t* out);                       /*  52 */
  MnlBool (*getString)(MnlEnv* env, MnlValue* value, const char** text,
                       uint32_t* length);                                               /*  53 */
  MnlBool (*isArray)(MnlEnv* env, MnlValue* value);                                     /*  54 */
  /* The length is 64 bits wide, while the entries that create arrays take int32_t, so copying an
     array's size into a new one needs a range check before narrowing. */
  uint64_t (*getArrayLength)(MnlEnv* env, MnlValue* array);                             /*  55 */
  void* (*getPrimitiveArrayData)(MnlEnv* env, MnlValue* array);                         /*  56 */
  MnlValue* (*newEmptyHandle)(MnlEnv* env);                                             /*  57 */
  MnlValue* (*newByteArray)(MnlEnv* env, int32_t length);                               /*  58 */
  MnlValue* (*newCharArray)(MnlEnv* env, int32_t length);                               /*  59 */
  MnlValue* (*newShortArray)(MnlEnv* env, int32_t length);                              /*  60 */
  MnlValue* (*newIntArray)(MnlEnv* env, int32_t length);                                /*  61 */
  MnlValue* (*newLongArray)(MnlEnv* env, int32_t length);                               /*  62 */
  MnlValue* (*newFloatArray)(MnlEnv* env, int32_t length);                              /*  63 */
  MnlValue* (*newDoubleArray)(MnlEnv* env, int32_t length);                             /*  64 */
  MnlValue* (*newBoolArray)(MnlEnv* env, int32_t length);                               /*  65 */
  MnlValue* (*newStringArray)(MnlEnv* env, int32_t length);                             /*  66 */
  MnlValue* (*newObjectArray)(MnlEnv* env, int32_t length);                             /*  67 */
  /* The source of the primitive writes is untyped. The entry chosen decides how the buffer is
     read, so the compiler cannot tell when the buffer holds another element type. */
  MnlBool (*setByteArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                const void* source, uint64_t count);                    /*  68 */
  MnlBool (*setCharArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                const void* source, uint64_t count);                    /*  69 */
  MnlBool (*setShortArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                 const void* source, uint64_t count);                   /*  70 */
  MnlBool (*setIntArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                               const void* source, uint64_t count);                     /*  71 */
  MnlBool (*setLongArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                const void* source, uint64_t count);                    /*  72 */
  /* Float is place 73 and double place 74 for writes, but double is 83 and float 84 for reads.
     Adding a fixed distance to a write's place therefore gives the wrong read for these two types. */
  MnlBool (*setFloatArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                 const void* source, uint64_t count);                   /*  73 */
  MnlBool (*setDoubleArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                  const void* source, uint64_t count);                  /*  74 */
  MnlBool (*setBoolArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                const void* source, uint64_t count);                    /*  75 */
  /* Lengths are 32-bit here and 64-bit in getStringArrayRegion. For three strings that is 12 bytes
     against 24, so one lengths array cannot serve both calls. */
  MnlBool (*setStringArrayRegion)(MnlEnv* env, const void* ignored, MnlValue* array,
                                  uint64_t start, const char* const* texts,
                                  const int32_t* lengths, uint64_t count);              /*  76 */
  MnlBool (*setObjectArrayRegion)(MnlEnv* env, MnlContext* context, MnlValue* array,
                                  uint64_t start, MnlValue* const* values,
                                  uint64_t count);                                      /*  77 */
  MnlBool (*getByteArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                void* destination, uint64_t count);                     /*  78 */
  MnlBool (*getCharArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                void* destination, uint64_t count);                     /*  79 */
  MnlBool (*getShortArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                 void* destination, uint64_t count);                    /*  80 */
  MnlBool (*getIntArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                               void* destination, uint64_t count);                      /*  81 */
  MnlBool (*getLongArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                void* destination, uint64_t count);                     /*  82 */
  /* Reads go double before float, unlike the writes. */
  MnlBool (*getDoubleArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                  void* destination, uint64_t count);                   /*  83 */
  /* Has the same signature as getDoubleArrayRegion, so exchanging the two members would still
     compile and pass the size assertion while already built libraries read the wrong type. */
  MnlBool (*getFloatArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                 void* destination, uint64_t count);                    /*  84 */
  MnlBool (*getBoolArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                void* destination, uint64_t count);                     /*  85 */
  MnlBool (*getStringArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                  const char** texts, uint64_t* lengths,
                                  uint64_t count);                                      /*  86 */
  /* The pointers in values are const, so this entry cannot put new handles in the array: the
     caller fills it with handles beforehand. getArrayCells takes plain pointers and can store them
     itself. */
  MnlBool (*getObjectArrayRegion)(MnlEnv* env, MnlValue* array, uint64_t start,
                                  MnlValue* const* values, uint64_t count);             /*  87 */
  MnlBool (*getArrayCells)(MnlEnv* env, MnlValue* array, uint64_t start, MnlValue** cells,
                           uint64_t count);                                             /*  88 */
  uint8_t (*throwError)(MnlEnv* env, MnlContext* context, const char* message);         /*  89 */
  /* As invoke in this table checks nothing, a library that wants its arguments compared with the
     member's parameters has to call this entry itself beforehand. */
  MnlBool (*checkArguments)(MnlEnv* env, MnlContext* context, MnlValue* member,
                            MnlValue* arguments);                                       /*  90 */
  MnlBool (*pushArguments)(MnlEnv* env, MnlContext* context, MnlValue* member,
                           MnlValue* arguments);                                        /*  91 */
  void (*debugMessage)(MnlEnv* env, const char* text);                                  /*  92 */
  /* Does nothing until the log channel has installed its writer. A null context stands for the
     calling thread's, and a null tag or content is logged as empty text. */
  void (*writeLog)(MnlEnv* env, MnlContext* context, const char* tag, int32_t level,
                   const char* content, MnlBool toEventLog);                            /*  93 */
  MnlBool (*isClass)(MnlEnv* env, MnlValue* value);                                     /*  94 */
  MnlBool (*isInstanceOf)(MnlEnv* env, MnlValue* object, MnlValue* klass,
                          MnlBool subclasses);                                          /*  95 */
  /* The handle's own tag: a boxed object answers 11. */
  uint8_t (*getValueType)(MnlEnv* env, MnlValue* value);                                /*  96 */
  uint16_t (*getTypeCode)(MnlEnv* env, MnlValue* value);                                /*  97 */
  uint16_t (*getArrayElementType)(MnlEnv* env, MnlValue* array);                        /*  98 */
  MnlValue* (*getClass)(MnlEnv* env, MnlValue* value);                                  /*  99 */
  /* Returns an object pointer, not a handle, unlike its neighbours getClass and getSuperclass. */
  MnlObject* (*getClassObject)(MnlEnv* env, MnlValue* klass);                           /* 100 */
  MnlValue* (*getSuperclass)(MnlEnv* env, MnlValue* klass);                             /* 101 */
  /* Takes only a count, so the arguments must be on the context's stack before the call. In MnlEnv
     this is slot 115, after toObject, yet it sits at place 102, right after getSuperclass: table
     order and slot order part here. */
  MnlValue* (*invokeMethod)(MnlEnv* env, MnlContext* context, MnlValue* self,
                            MnlMethod* method, int32_t argumentCount);                  /* 102 */
  MnlValue* (*newObject)(MnlEnv* env, MnlContext* context, MnlValue* klass,
                         const void* marker);                                           /* 103 */
} MnlQuillonFunctionTable;

/* The full table has 119 entries. Five left out by name and the ten from toObject on make 15, and
   119 - 15 = 104. Change this number only together with the struct. */
#define MNL_QUILLON_TABLE_ENTRIES 104

/* The reason is 1 both before main and from Library.loadLibrary, so the function cannot tell from
   it whether main has started. */
typedef int32_t (*MnlQuillonMainFunction)(MnlEnv* env, const MnlQuillonFunctionTable* table, int32_t reason);

#ifdef __cplusplus
}
/* Holds because each member is one function pointer: with 8-byte pointers both sides are 832. It
   catches an entry added or dropped, but not two that changed places, and a C compiler skips it. */
static_assert(sizeof(MnlQuillonFunctionTable) == MNL_QUILLON_TABLE_ENTRIES * sizeof(void*));
#endif

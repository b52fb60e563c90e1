// The instruction set in one list: every opcode's number, mnemonic, operand
// count, the group that runs it and a one-line meaning. The opcode constants
// (kOpCall, ...), the lengths, the dispatch table's fill, the groups'
// registrations and the assembler's mnemonics all come from it.
//
// An instruction is a 32-bit word (the opcode in its low 28 bits) followed by
// its operands, 12 bytes each: its length is 4 + 12 x operands, with the few
// exceptions that `InstructionShape` names. The operand count is the number
// of operand slots the instruction occupies, read or not (the 56 no-op
// reserves two).
//
// Header-only and free of the runtime: the assembler includes it without
// linking the interpreter.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mrvm {

// Turns one macro list of rows into compile-time constants and a table indexed by opcode, then
// answers lookups by number and by mnemonic. The list is expanded twice: first into the kOp
// constants, then inside build(), which writes the listed rows over illegal defaults to make
// kTable. instructionLength goes through instructionInfo, while findInstruction scans the table
// itself. The data is constant and computed by the compiler, so the lookups need no set-up call
// and share no changing state. This count is the table's size and must stay above the highest
// listed opcode: 263 now, hence 264.
inline constexpr uint32_t kOpcodeCount = 264;

// Who runs an opcode.
enum class InstructionGroup : uint8_t {
    // As the first enumerator this has the value 0, so a zero-initialised row already belongs to
    // it. No listed instruction uses the group; it comes only from the default rows in build() and
    // from kBeyondTable, so here it goes together with a null mnemonic.
    illegal,      // no meaning: ends the process with "Illegal instruction:N"
    // The order of the enumerators carries meaning, because isOutlineGroup compares them by value.
    // This group, `illegal` and `leave` sort below `reflection` and are answered with false.
    dispatch,     // run by the dispatch loop itself
    // Held by opcodes 157 to 161 and 259, none of which has operands, so each is a bare 4-byte
    // word. Since the opcode doubles as the result, renumbering one of these rows also changes the
    // value the activation leaves with: `break` gives 158 and `blockdone` gives 259.
    leave,        // leaves the activation with the opcode as its result (loop and block control)
    reflection,   // reflection and type metadata (reflection_handlers.cpp)
    // The lower bound in isOutlineGroup: this enumerator and those after it count as out-of-line.
    // Moving it, or placing a group between `reflection` and it, changes the answer for the groups
    // that move. Besides the try instructions it holds `unimpl` (79) and `jstate` (80), which sit
    // among the jumps by number but are not run by the dispatch loop.
    tryFrame,     // try frames and completion states (try_handlers.cpp)
    loop,         // counted and range loops, protected blocks (loop_handlers.cpp)
    object,       // new and initialisers (object_handlers.cpp)
    field,        // fields and assignment operators (field_handlers.cpp)
    array,        // arrays (array_handlers.cpp)
    type,         // casts and type tests (type_handlers.cpp)
    monitor,      // synchronized blocks and monitors (monitor_handlers.cpp)
    switchTable,  // the run-time switch (switch_handlers.cpp)
    closure,      // closure environments (closure_handlers.cpp)
    // Its opcodes are scattered (3, 240, 244 and 247), so a group cannot be worked out from a
    // range of opcode numbers; read it from the table row. An enumerator added after this one is
    // out-of-line without a change to isOutlineGroup, but still needs its own case in groupName.
    nativeCall,   // plain native functions, callbacks, structure layouts (native_call_handlers.cpp)
};

// How an instruction's extent differs from 4 + 12 x operands.
enum class InstructionShape : uint8_t {
    // The value 0, and also the shape of illegal rows. With no operands recorded there, an opcode
    // without meaning gets a length of 4, just its own word.
    plain,        // exactly its operands
    // The one shape that changes the result of instructionLength. For `exit` (167) the sum is 4
    // for the word, 12 for its operand and 4 spare, which makes 20.
    spareWord,    // 4 spare bytes follow the operands (exit routine)
    // Used by `foreign` (3) and `switch` (76). Their lengths, 16 and 40, stop where the data
    // begins, so code that walks instructions one after another cannot take the word at that point
    // as the next opcode; it has to work out the size of the data by other means.
    dataFollows,  // in-code data the handler reads follows the operands (compiled switch, foreign call)
    // Used by `hold` (77), `spin` (94) and `hold2` (179). This tells how they run, not how much
    // room they take: instructionLength still gives 4 for `hold` and `hold2` and 16 for `spin`,
    // which is the distance to whatever is laid out after them.
    stays,        // never advances: the same word runs again
};

// One row of the table, a plain aggregate filled by position. The braces in build() and in
// kBeyondTable list the values in this order, so a reordered field must be moved there too. The
// compiler would not notice `mnemonic` and `summary` being swapped, as both are `const char*`. The
// two pointers refer to string literals or are null, so a row owns nothing and can be copied
// freely.
struct InstructionInfo {
    // Equals the row's index in kTable, for illegal rows as well, so a row found by mnemonic
    // yields its number directly. Only kBeyondTable breaks this, with 0xFFFF, a number that no
    // index can reach while the table has 264 rows.
    uint16_t opcode;
    // This is the test for whether an opcode is listed. Check it before building a string or a
    // string_view from it, because illegal rows are present in the table and a null pointer is not
    // valid for either.
    const char* mnemonic;  // null: the opcode has no meaning (it is illegal)
    // Counts 12-byte slots, not bytes. The list goes from 0 up to 7, for `for` and `foreach`. A
    // wrong count here shifts the start of everything after the instruction, since
    // instructionLength is derived from it.
    uint8_t operands;
    InstructionGroup group;
    InstructionShape shape;
    // Null exactly where `mnemonic` is null, so a listing that prints summaries needs the same
    // check.
    const char* summary;   // what it does, in one line
};

// X(opcode, Name, "mnemonic", operands, group, shape, "summary"); Name makes
// kOpName. Opcodes not listed (0, 48-51, 58, 59, 67, 95, 96, 99, 153-156,
// 162-165, 169, 217) are illegal.
#define MRVM_INSTRUCTION_SET(X) \
    X(1, Call, "call", 2, dispatch, plain, "call target (operand 0) with n arguments (operand 1)") \
    X(2, Native, "native", 2, dispatch, plain, "call the bound native handler, then return (a native method's body)") \
    X(3, Foreign, "foreign", 1, nativeCall, dataFollows, \
      "call a native library function as its call record describes, then return") \
    X(4, Return, "ret", 0, dispatch, plain, "return") \
    X(5, BodyReturn, "retbody", 0, dispatch, plain, "return from a body run on its own value stack") \
    X(6, This, "this", 0, dispatch, plain, "r0 := this") \
    X(7, Interrupt, "interrupt", 1, dispatch, plain, "interrupt code: 0 nothing, 3 debugger stop, else raise") \
    X(8, EndHandler, "endhandler", 0, tryFrame, plain, "end of a handler or finally part: pop the completion state") \
    X(9, State, "state", 1, tryFrame, plain, "set the completion state (1 keeps r0 on the value stack)") \
    X(10, Cast, "cast", 2, type, plain, "r0 := (class) value, checked") \
    X(11, CastArray, "castarray", 3, type, plain, "r0 := value cast to an array type of d dimensions, checked") \
    X(12, PushThis, "pushthis", 0, dispatch, plain, "push this on the saved-receiver stack") \
    X(13, ConstructorReturn, "ctorret", 0, dispatch, plain, "return from a constructor: r0 := this, this restored") \
    X(14, End, "end", 0, dispatch, plain, "leave the activation with 0") \
    X(15, New, "new", 1, object, plain, "create an instance of a class and run its initialiser") \
    X(16, NewArray, "newarray", 0, array, plain, \
      "r0 := a multi-dimensional array from class, marker and lengths on the stack") \
    X(17, ArrayOf, "arrayof", 1, array, plain, \
      "r0 := a one-dimensional array of the n values below the creation arguments") \
    X(18, ArrayData, "arraydata", 3, array, plain, "r0 := an array of a raw element type over data in the code") \
    X(19, Entry, "entry", 1, dispatch, plain, \
      "program entry: start the library modules, call main with the arguments") \
    X(20, MonitorEnter, "monitorenter", 1, monitor, plain, "enter the object's monitor") \
    X(21, Wait, "wait", 1, monitor, plain, "wait on the object's monitor") \
    X(22, WaitFor, "waitfor", 1, monitor, plain, "wait with a time limit popped from the stack; r0 := woken") \
    X(23, Notify, "notify", 1, monitor, plain, "wake one waiter of the object's monitor") \
    X(24, NotifyAll, "notifyall", 1, monitor, plain, "wake every waiter of the object's monitor") \
    X(25, ReadLock, "readlock", 1, monitor, plain, "take the object's reader-writer lock shared") \
    X(26, WriteLock, "writelock", 1, monitor, plain, "take the object's reader-writer lock exclusive") \
    X(27, MonitorExit, "monitorexit", 0, monitor, plain, "leave the newest monitor") \
    X(28, ReadUnlock, "readunlock", 0, monitor, plain, "release the newest shared lock") \
    X(29, WriteUnlock, "writeunlock", 0, monitor, plain, "release the newest exclusive lock") \
    X(30, Catch, "catch", 2, tryFrame, plain, "add a catch clause (class, handler offset) to the try being declared") \
    X(31, Try, "try", 2, tryFrame, plain, "activate the declared try (operand 1: finally offset, 0 none)") \
    X(32, EndTry, "endtry", 1, tryFrame, plain, \
      "leave the try block normally with a completion state; run its finally part") \
    X(33, Push, "push", 1, dispatch, plain, "push a value") \
    X(34, PushDouble, "pushdouble", 1, dispatch, plain, "push a value converted to double") \
    X(35, PushInt, "pushint", 1, dispatch, plain, "push a value converted to int") \
    X(36, PushLong, "pushlong", 1, dispatch, plain, "push a value converted to long") \
    X(37, PushChar, "pushchar", 1, dispatch, plain, "push a value converted to char") \
    X(38, PushByte, "pushbyte", 1, dispatch, plain, "push a value converted to byte") \
    X(39, PushShort, "pushshort", 1, dispatch, plain, "push a value converted to short") \
    X(40, PushNativeAddress, "pushnative", 1, dispatch, plain, "push the native address of a value's data") \
    X(41, Throw, "throw", 1, dispatch, plain, "throw a value (the pending exception: rethrow)") \
    X(42, Pop, "pop", 1, dispatch, plain, "pop the top of the value stack into a target") \
    X(43, GetField, "getfield", 3, field, plain, "r0 := instance field (object, level, index)") \
    X(44, GetAux, "getaux", 3, field, plain, "r0 := auxiliary cell (object, level, index)") \
    X(45, GetStatic, "getstatic", 3, field, plain, "r0 := static field (object, level, index)") \
    X(46, GetMethod, "getmethod", 3, field, plain, "r0 := instance method (object, level, index)") \
    X(47, GetStaticMethod, "getsmethod", 3, field, plain, "r0 := static method (object, level, index)") \
    X(52, ArrayLoad, "aload", 2, array, plain, "r0 := array[index]") \
    X(53, Prologue, "prologue", 1, dispatch, plain, "method prologue: push the activation cell, reserve n locals") \
    X(54, Closure, "closure", 1, closure, plain, "move the frame onto a new value stack, then as prologue") \
    X(55, BindClosure, "bindclosure", 0, closure, plain, "bind the current value stack to the receiver object") \
    X(56, Nop, "nop", 2, dispatch, plain, "no operation (room for two operands)") \
    X(57, EndFrame, "endframe", 1, closure, plain, "close the current block frame") \
    X(60, ShiftLeft, "shl", 2, dispatch, plain, "r0 := a << b") \
    X(61, ShiftRight, "shr", 2, dispatch, plain, "r0 := a >> b") \
    X(62, Add, "add", 2, dispatch, plain, "r0 := a + b") \
    X(63, Subtract, "sub", 2, dispatch, plain, "r0 := a - b") \
    X(64, Multiply, "mul", 2, dispatch, plain, "r0 := a * b") \
    X(65, Divide, "div", 2, dispatch, plain, "r0 := a / b") \
    X(66, Compare, "cmp", 2, dispatch, plain, "compare flag := compare(a, b)") \
    X(68, Remainder, "rem", 2, dispatch, plain, "r0 := a % b") \
    X(69, And, "and", 2, dispatch, plain, "r0 := a & b") \
    X(70, Or, "or", 2, dispatch, plain, "r0 := a | b") \
    X(71, Complement, "compl", 1, dispatch, plain, "r0 := ~a") \
    X(72, Xor, "xor", 2, dispatch, plain, "r0 := a ^ b") \
    X(73, EnterObject, "enterobj", 1, dispatch, plain, "save this and make the object this") \
    X(74, LeaveObject, "leaveobj", 0, dispatch, plain, "restore the saved this") \
    X(75, Not, "not", 1, dispatch, plain, "r0 := !a") \
    X(76, Switch, "switch", 3, dispatch, dataFollows, \
      "compiled switch over sorted case records (selector, count, default)") \
    X(77, Hold, "hold", 0, dispatch, stays, "runs again without advancing") \
    X(78, Jump, "jmp", 1, dispatch, plain, "jump by a displacement") \
    X(79, NotImplemented, "unimpl", 0, tryFrame, plain, "raise \"method not implemented!\"") \
    X(80, JumpState, "jstate", 2, tryFrame, plain, "jump when the completion state is operand 0") \
    X(81, JumpLess, "jlt", 1, dispatch, plain, "jump when flag < 0") \
    X(82, JumpGreater, "jgt", 1, dispatch, plain, "jump when flag > 0") \
    X(83, JumpGreaterEqual, "jge", 1, dispatch, plain, "jump when flag >= 0") \
    X(84, JumpLessEqual, "jle", 1, dispatch, plain, "jump when flag <= 0") \
    X(85, JumpEqual, "jeq", 1, dispatch, plain, "jump when flag == 0") \
    X(86, JumpNotEqual, "jne", 1, dispatch, plain, "jump when flag != 0") \
    X(87, JumpCell, "jmpc", 1, dispatch, plain, "jump by the displacement held in a cell") \
    X(88, JumpCellLess, "jltc", 1, dispatch, plain, "jump by a cell's displacement when flag < 0") \
    X(89, JumpCellGreater, "jgtc", 1, dispatch, plain, "jump by a cell's displacement when flag > 0") \
    X(90, JumpCellGreaterEqual, "jgec", 1, dispatch, plain, "jump by a cell's displacement when flag >= 0") \
    X(91, JumpCellLessEqual, "jlec", 1, dispatch, plain, "jump by a cell's displacement when flag <= 0") \
    X(92, JumpCellEqual, "jeqc", 1, dispatch, plain, "jump by a cell's displacement when flag == 0") \
    X(93, JumpCellNotEqual, "jnec", 1, dispatch, plain, "jump by a cell's displacement when flag != 0") \
    X(94, Spin, "spin", 1, dispatch, stays, "runs again without advancing") \
    X(97, SaveRegisters, "saveregs", 0, dispatch, plain, "push r0-r4 on the register-save stack") \
    X(98, RestoreRegisters, "loadregs", 0, dispatch, plain, "pop the register-save stack into r4-r0") \
    X(100, Nop3, "nop3", 3, dispatch, plain, "no operation (room for three operands)") \
    X(101, PreIncrement, "preinc", 1, field, plain, "++x") \
    X(102, PreDecrement, "predec", 1, field, plain, "--x") \
    X(103, PostIncrement, "postinc", 1, field, plain, "x++ (r0 := old value)") \
    X(104, PostDecrement, "postdec", 1, field, plain, "x-- (r0 := old value)") \
    X(105, For, "for", 7, loop, plain, "counted loop with a nested body") \
    X(106, Move, "mov", 2, dispatch, plain, "target := value; r0 := value") \
    X(107, MoveDouble, "movdouble", 2, dispatch, plain, "target := value converted to double") \
    X(108, MoveInt, "movint", 2, dispatch, plain, "target := value converted to int") \
    X(109, MoveLong, "movlong", 2, dispatch, plain, "target := value converted to long") \
    X(110, MoveChar, "movchar", 2, dispatch, plain, "target := value converted to char") \
    X(111, MoveBool, "movbool", 2, dispatch, plain, "target := value converted to bool") \
    X(112, MoveShort, "movshort", 2, dispatch, plain, "target := value converted to short") \
    X(113, ShiftLeftAssign, "shleq", 2, field, plain, "x <<= y") \
    X(114, ShiftRightAssign, "shreq", 2, field, plain, "x >>= y") \
    X(115, AddAssign, "addeq", 2, field, plain, "x += y") \
    X(116, SubtractAssign, "subeq", 2, field, plain, "x -= y") \
    X(117, MultiplyAssign, "muleq", 2, field, plain, "x *= y") \
    X(118, DivideAssign, "diveq", 2, field, plain, "x /= y") \
    X(119, RemainderAssign, "remeq", 2, field, plain, "x %= y") \
    X(120, AndAssign, "andeq", 2, field, plain, "x &= y") \
    X(121, OrAssign, "oreq", 2, field, plain, "x |= y") \
    X(122, XorAssign, "xoreq", 2, field, plain, "x ^= y") \
    X(123, PreIncrementElement, "preincelem", 2, field, plain, "++a[i]") \
    X(124, PreDecrementElement, "predecelem", 2, field, plain, "--a[i]") \
    X(125, PostIncrementElement, "postincelem", 2, field, plain, "a[i]++ (r0 := old value)") \
    X(126, PostDecrementElement, "postdecelem", 2, field, plain, "a[i]-- (r0 := old value)") \
    X(127, ArrayStore, "astore", 3, array, plain, "array[index] := value; r0 := value") \
    X(128, ShiftLeftElement, "shlelem", 3, field, plain, "a[i] <<= v") \
    X(129, ShiftRightElement, "shrelem", 3, field, plain, "a[i] >>= v") \
    X(130, AddElement, "addelem", 3, field, plain, "a[i] += v") \
    X(131, SubtractElement, "subelem", 3, field, plain, "a[i] -= v") \
    X(132, MultiplyElement, "mulelem", 3, field, plain, "a[i] *= v") \
    X(133, DivideElement, "divelem", 3, field, plain, "a[i] /= v") \
    X(134, RemainderElement, "remelem", 3, field, plain, "a[i] %= v") \
    X(135, AndElement, "andelem", 3, field, plain, "a[i] &= v") \
    X(136, OrElement, "orelem", 3, field, plain, "a[i] |= v") \
    X(137, XorElement, "xorelem", 3, field, plain, "a[i] ^= v") \
    X(138, PreIncrementField, "preincfield", 3, field, plain, "++field") \
    X(139, PreDecrementField, "predecfield", 3, field, plain, "--field") \
    X(140, PostIncrementField, "postincfield", 3, field, plain, "field++ (r0 := old value)") \
    X(141, PostDecrementField, "postdecfield", 3, field, plain, "field-- (r0 := old value)") \
    X(142, PutField, "putfield", 4, field, plain, "field := value (object, level, index, value)") \
    X(143, ShiftLeftField, "shlfield", 4, field, plain, "field <<= value") \
    X(144, ShiftRightField, "shrfield", 4, field, plain, "field >>= value") \
    X(145, AddField, "addfield", 4, field, plain, "field += value") \
    X(146, SubtractField, "subfield", 4, field, plain, "field -= value") \
    X(147, MultiplyField, "mulfield", 4, field, plain, "field *= value") \
    X(148, DivideField, "divfield", 4, field, plain, "field /= value") \
    X(149, RemainderField, "remfield", 4, field, plain, "field %= value, as 64-bit integers") \
    X(150, AndField, "andfield", 4, field, plain, "field &= value, as 64-bit integers") \
    X(151, OrField, "orfield", 4, field, plain, "field |= value, as 64-bit integers") \
    X(152, XorField, "xorfield", 4, field, plain, "field ^= value, as 64-bit integers") \
    X(157, Next, "next", 0, leave, plain, "leave with 157: end of a loop pass") \
    X(158, Break, "break", 0, leave, plain, "leave with 158: leave the loop") \
    X(159, Continue, "continue", 0, leave, plain, "leave with 159: end of a loop pass") \
    X(160, BreakSecond, "break2", 0, leave, plain, "leave with 160: leave the loop by its second exit") \
    X(161, Unwind, "unwind", 0, leave, plain, "leave with 161: an exception is pending") \
    X(166, ModuleEntry, "modentry", 1, dispatch, plain, "set the module's entry address and leave with 0") \
    X(167, ExitRoutine, "exit", 1, dispatch, spareWord, "record this instruction as the module's exit routine") \
    X(168, Initialize, "init", 1, object, plain, "run an object's initialiser on the current receiver") \
    X(170, RuntimeSwitch, "rtswitch", 5, switchTable, plain, "run-time switch: build the table once, then look up") \
    X(171, EnumName, "enumname", 2, reflection, plain, "r0 := the name of the class's constant equal to this") \
    X(172, PushCellAddress, "pushcell", 1, dispatch, plain, "push the address of a cell, marked as a field reference") \
    X(173, InstanceOf, "instanceof", 1, type, plain, "r0 := value is an instance of the class on the stack (popped)") \
    X(174, SubclassOf, "subclassof", 1, type, plain, "r0 := class is the class on the stack or a subclass (popped)") \
    X(175, ClassOf, "classof", 1, type, plain, "r0 := the class of a value") \
    X(176, IsArray, "isarray", 1, type, plain, "r0 := value is an array") \
    X(177, ElementClass, "elemclass", 1, type, plain, "r0 := the element class of an array") \
    X(178, PushCodeAddress, "pushaddr", 1, dispatch, plain, \
      "push a code address (offset from the end of the instruction)") \
    X(179, Hold2, "hold2", 0, dispatch, stays, "runs again without advancing") \
    X(180, MoveByte, "movbyte", 2, dispatch, plain, "target := value converted to byte") \
    X(181, Move1, "mov1", 2, dispatch, plain, "target := value (as mov)") \
    X(182, Move2, "mov2", 2, dispatch, plain, "target := value (as mov)") \
    X(183, ArrayStore1, "astore1", 3, array, plain, "array[index] := value (as astore)") \
    X(184, ArrayStore2, "astore2", 3, array, plain, "array[index] := value (as astore)") \
    X(185, ArrayStore3, "astore3", 3, array, plain, "array[index] := value (as astore)") \
    X(186, ArrayStore4, "astore4", 3, array, plain, "array[index] := value (as astore)") \
    X(187, ArrayStore5, "astore5", 3, array, plain, "array[index] := value (as astore)") \
    X(188, ArrayStore6, "astore6", 3, array, plain, "array[index] := value (as astore)") \
    X(189, ArrayStore7, "astore7", 3, array, plain, "array[index] := value (as astore)") \
    X(190, ArrayStore8, "astore8", 3, array, plain, "array[index] := value (as astore)") \
    X(191, ArrayStore9, "astore9", 3, array, plain, "array[index] := value (as astore)") \
    X(192, PutField1, "putfield1", 4, field, plain, "field := value (as putfield)") \
    X(193, PutField2, "putfield2", 4, field, plain, "field := value (as putfield)") \
    X(194, PutField3, "putfield3", 4, field, plain, "field := value (as putfield)") \
    X(195, PutField4, "putfield4", 4, field, plain, "field := value (as putfield)") \
    X(196, PutField5, "putfield5", 4, field, plain, "field := value (as putfield)") \
    X(197, PutField6, "putfield6", 4, field, plain, "field := value (as putfield)") \
    X(198, PutField7, "putfield7", 4, field, plain, "field := value (as putfield)") \
    X(199, PutField8, "putfield8", 4, field, plain, "field := value (as putfield)") \
    X(200, PutField9, "putfield9", 4, field, plain, "field := value (as putfield)") \
    X(201, CallEqual, "calleq", 2, dispatch, plain, "call an == operator; a null this gives r0 := argument is null") \
    X(202, CallNotEqual, "callne", 2, dispatch, plain, \
      "call a != operator; a null this gives r0 := argument is not null") \
    X(203, PushReceiver, "pushrecv", 1, dispatch, plain, "push a value on the saved-receiver stack") \
    X(204, PushFloat, "pushfloat", 1, dispatch, plain, "push a value converted to float") \
    X(205, MoveFloat, "movfloat", 2, dispatch, plain, "target := value converted to float") \
    X(206, ArrayStore10, "astore10", 3, array, plain, "array[index] := value (as astore)") \
    X(207, PutField10, "putfield10", 4, field, plain, "field := value (as putfield)") \
    X(208, IndexOf, "indexof", 1, array, plain, "r0 := index of the value on the stack (popped) in an array, or -1") \
    X(209, ForEach, "foreach", 7, loop, plain, "range or element loop with a nested body") \
    X(210, MoveBoxed, "movbox", 2, dispatch, plain, "target := value, a primitive or string boxed") \
    X(211, ArrayStoreBoxed, "astorebox", 3, array, plain, "array[index] := value, a primitive or string boxed") \
    X(212, PutFieldBoxed, "putfieldbox", 4, field, plain, "field := value, a primitive or string boxed") \
    X(213, Fields, "fields", 1, reflection, plain, "r0 := the /Field values of a class") \
    X(214, SuperClass, "superclass", 1, reflection, plain, "r0 := the super class") \
    X(215, Methods, "methods", 1, reflection, plain, "r0 := the /Method values of a class") \
    X(216, FindMethods, "findmethods", 1, reflection, plain, "r0 := the methods of a name and mask on the stack") \
    X(218, ClassName, "classname", 1, reflection, plain, "r0 := the name of a class or array type") \
    X(219, FieldName, "fieldname", 1, reflection, plain, "r0 := the name of a /Field") \
    X(220, FieldType, "fieldtype", 1, reflection, plain, "r0 := the class of a field's type") \
    X(221, SetFieldValue, "setfieldval", 1, reflection, plain, "store a value into a field through a /Field") \
    X(222, GetFieldValue, "getfieldval", 1, reflection, plain, "r0 := a field's value through a /Field") \
    X(223, MemberFlag1, "memberflag1", 1, reflection, plain, "r0 := bit 1 of a member's descriptor flags") \
    X(224, MemberFlag2, "memberflag2", 1, reflection, plain, "r0 := bit 2 of a member's descriptor flags") \
    X(225, MethodName, "methodname", 1, reflection, plain, "r0 := the name of a /Method") \
    X(226, ReturnType, "returntype", 1, reflection, plain, "r0 := the class of a method's result type") \
    X(227, ParameterCount, "paramcount", 1, reflection, plain, "r0 := a method's parameter count") \
    X(228, ParameterType, "paramtype", 1, reflection, plain, "r0 := the class of parameter i (popped)") \
    X(229, MemberFlags, "memberflags", 1, reflection, plain, "r0 := a member's descriptor flags with the static mark") \
    X(230, ParameterFlags, "paramflags", 1, reflection, plain, "r0 := the flags of parameter i (popped)") \
    X(231, DeclaredCount, "declcount", 1, reflection, plain, "r0 := the length of a method's declared list") \
    X(232, DeclaredType, "decltype", 1, reflection, plain, "r0 := the class of declared entry i (popped)") \
    X(233, Construct, "construct", 1, object, plain, \
      "create an instance, run a /Method constructor with an argument array") \
    X(234, Instantiate, "instantiate", 1, object, plain, "create an instance and run its initialiser; r0 := it") \
    X(235, ConstructNoArguments, "construct0", 1, object, plain, \
      "create an instance, run a /Method constructor without arguments") \
    X(236, Invoke, "invoke", 1, reflection, plain, "invoke a /Method with a receiver and an argument array") \
    X(237, InvokeNoArguments, "invoke0", 1, reflection, plain, "invoke a /Method without arguments") \
    X(238, NativeAddress, "nativeaddr", 1, dispatch, plain, "r0 := the native address of a value's data") \
    X(239, PayloadAddress, "payloadaddr", 1, dispatch, plain, "r0 := the address of a string's text or an object") \
    X(240, Callback, "callback", 3, nativeCall, plain, "make a native callback closure for a method") \
    X(241, MemberAddress, "memberaddr", 1, reflection, plain, "r0 := a member record's code address or value") \
    X(242, ObjectAddress, "objaddr", 1, dispatch, plain, "r0 := the address of an object, or int 0") \
    X(243, PopObject, "popobj", 0, dispatch, plain, "pop the top of the value stack; r0 := the object it holds") \
    X(244, Layout, "layout", 3, nativeCall, plain, "build a class's native structure layout once") \
    X(245, SizeOf, "sizeof", 1, dispatch, plain, "r0 := the byte size of the value on the stack (popped)") \
    X(246, ToText, "totext", 1, dispatch, plain, "r0 := the text form of a value") \
    X(247, FromNative, "fromnative", 1, nativeCall, plain, \
      "fill an object from native structure memory popped from the stack") \
    X(248, ClassByName, "classbyname", 0, reflection, plain, \
      "r0 := the class named by the string on the stack (popped)") \
    X(249, ArrayCopy, "arraycopy", 0, array, plain, "copy count elements between arrays (arguments on the stack)") \
    X(250, ArrayNew, "arraynew", 0, array, plain, "r0 := a new array of a class or array type and a length") \
    X(251, ArrayLength, "arraylen", 0, array, plain, "r0 := an array's length") \
    X(252, ArrayTest, "arraytest", 0, array, plain, "r0 := the top of the stack is an array (not popped)") \
    X(253, ArraySet, "arrayset", 0, array, plain, "array[index] := value (arguments on the stack)") \
    X(254, ArrayGet, "arrayget", 0, array, plain, "r0 := array[index] (arguments on the stack)") \
    X(255, ArrayClass, "arrayclass", 0, array, plain, "r0 := an array's element class") \
    X(256, EndQuiet, "endquiet", 0, dispatch, plain, "leave the activation with 0, not charged to the profiler") \
    X(257, Block, "block", 2, loop, plain, "run the following block in a nested activation") \
    X(258, EndBlock, "endblock", 1, loop, plain, "end the innermost block") \
    X(259, BlockDone, "blockdone", 0, leave, plain, "leave with 259: the block ended") \
    X(260, ElementAddress, "elemaddr", 2, array, plain, "r0 := the native address of array[index]") \
    X(261, FieldReference, "fieldref", 3, field, plain, "r0 := a field's value marked as a field reference") \
    X(262, HasMetadata, "hasmeta", 1, reflection, plain, "r0 := the member carries JSON metadata") \
    X(263, Metadata, "metadata", 1, reflection, plain, "r0 := a /JsonNode of the member's metadata")

// Makes one constant from each row by pasting the name after kOp, so the row (1, Call, ...)
// becomes `kOpCall = 1`. The other parameters go unused but must be accepted, because a row hands
// over seven arguments. A name used twice gives two definitions of the same constant and fails to
// compile, whereas two names on one number compile without complaint.
#define MRVM_OPCODE_CONSTANT(opcode, Name, mnemonic, operands, group, shape, summary) \
    inline constexpr uint32_t kOp##Name = opcode;
// The constants are uint32_t, like the parameter of instructionInfo, although the rows store the
// number in 16 bits. This expansion stands at namespace scope, so it must yield only declarations;
// the macro is undefined right after it, which keeps the helper out of the files that include this
// header.
MRVM_INSTRUCTION_SET(MRVM_OPCODE_CONSTANT)
#undef MRVM_OPCODE_CONSTANT

namespace instruction_set_detail {

using Table = std::array<InstructionInfo, kOpcodeCount>;

// Fills the table in two passes: first each index gets an illegal row, then the listed
// instructions overwrite theirs. The passes cannot change places, as the first would wipe out the
// second. What the first pass leaves standing are the gaps in the numbering, such as 0, 58 or 217,
// so a gap needs no entry of its own. Because kTable is constexpr, this runs during compilation
// and costs nothing at start-up.
constexpr Table build() {
    // The braces matter: they zero the rows, and before C++20 a constexpr function may not declare
    // a variable without initialising it.
    Table table{};
    // Zeroing alone would already make the rows illegal, but all of them would then carry opcode
    // 0. This pass gives each row its own number, so the row of the unlisted opcode 58 says 58.
    // The cast is required because a run-time uint32_t inside braces would be a narrowing
    // conversion.
    for (uint32_t op = 0; op < kOpcodeCount; op++)
        table[op] = {static_cast<uint16_t>(op), nullptr, 0, InstructionGroup::illegal, InstructionShape::plain,
                     nullptr};
// The list writes its groups and shapes as bare words, and this macro puts the enum names in
// front: `tryFrame` becomes `InstructionGroup::tryFrame`. A misspelt group or shape in a row
// therefore fails to compile here. The numbers are literals inside braces, so an opcode that does
// not fit 16 bits or an operand count that does not fit 8 is rejected as narrowing.
#define MRVM_INSTRUCTION_ROW(opcode, Name, mnemonic, operands, group, shape, summary) \
    table[opcode] = {opcode, mnemonic, operands, InstructionGroup::group, InstructionShape::shape, summary};
    // Rows are stored by number, so their order in the list has no effect on the table. Two rows
    // with the same number are not reported: the later one replaces the earlier, and the earlier
    // mnemonic can no longer be found. A number of 264 or more would write outside the array,
    // which is not allowed in a constant expression, so the build stops until kOpcodeCount is
    // raised.
    MRVM_INSTRUCTION_SET(MRVM_INSTRUCTION_ROW)
#undef MRVM_INSTRUCTION_ROW
    return table;
}

// `inline` makes this one object for the whole program, even though many source files may include
// the header. Pointers and references to its rows therefore compare equal across source files and
// stay valid as long as the program runs.
inline constexpr Table kTable = build();

// What instructionInfo answers for a number past the table.
inline constexpr InstructionInfo kBeyondTable{0xFFFF, nullptr, 0, InstructionGroup::illegal, InstructionShape::plain,
                                              nullptr};

} // namespace instruction_set_detail

// Looks a row up by number and answers for any uint32_t, so callers need no range check and no
// null check on the result itself. To find out whether the opcode has a meaning, test the row's
// `mnemonic` or its group. Pass the opcode, not the raw instruction word: if any of the top four
// bits were still set, the number would be at least 2^28 and the answer would be kBeyondTable.
constexpr const InstructionInfo& instructionInfo(uint32_t opcode) {
    // The argument is unsigned, so one comparison covers both ends: 263 is the last index used,
    // and 264 already gets the fallback row. Both branches name static objects, so the returned
    // reference does not dangle.
    return opcode < kOpcodeCount ? instruction_set_detail::kTable[opcode] : instruction_set_detail::kBeyondTable;
}

// The bytes from the instruction word to the next instruction (to the data
// that follows, for `dataFollows`).
constexpr uint32_t instructionLength(uint32_t opcode) {
    // Unlisted and out-of-range opcodes also get a row here, with no operands and the plain shape,
    // so their length is 4. The result is never 0 and is a multiple of 4 in each case.
    const InstructionInfo& info = instructionInfo(opcode);
    // For `call`, two operands give 4 + 24 = 28; for `for`, seven give 4 + 84 = 88. The 8-bit
    // count is widened before the multiplication, and even 255 operands would come to only 3068
    // with the spare word, so the sum cannot overflow. Only `spareWord` is tested, because the
    // other shapes add nothing that can be known from the opcode alone.
    return 4 + 12 * uint32_t{info.operands} + (info.shape == InstructionShape::spareWord ? 4 : 0);
}

// The instruction of a mnemonic; null when no instruction has it.
constexpr const InstructionInfo* findInstruction(std::string_view mnemonic) {
    // A linear scan in opcode order, with up to 264 comparisons for a miss. The null test must
    // come first, since comparing with a null `const char*` would build a string_view from it,
    // which is undefined. Matching is exact and case-sensitive: "jmp" finds 78 and "JMP" finds
    // nothing. If two rows shared a mnemonic, the lower opcode would win and the other could not
    // be reached by name. The loop variable is a reference, so the address returned is that of the
    // table's row and not of a local copy.
    for (const InstructionInfo& info : instruction_set_detail::kTable)
        if (info.mnemonic && mnemonic == info.mnemonic)
            return &info;
    // Unlike instructionInfo, which falls back to a row, a miss here is a null pointer that the
    // caller must test before use.
    return nullptr;
}

// Whether the group's handlers are entered into the out-of-line table.
constexpr bool isOutlineGroup(InstructionGroup group) {
    // False for `illegal`, `dispatch` and `leave`, true for the other groups. `reflection` sits
    // just below `tryFrame` and is named separately, so it stays true even if another group is put
    // between the two; such a new group would itself be answered with false.
    return group == InstructionGroup::reflection || group >= InstructionGroup::tryFrame;
}

// Gives a static text that the caller must not free. Two texts differ from their enumerators:
// `tryFrame` reads "try" and `switchTable` reads "switch", so a text cannot simply be matched
// against the enum's own names.
constexpr const char* groupName(InstructionGroup group) {
    // There is no default case, which lets compilers that check switches over enums warn when a
    // new group has no text yet.
    switch (group) {
    case InstructionGroup::illegal: return "illegal";
    case InstructionGroup::dispatch: return "dispatch";
    case InstructionGroup::leave: return "leave";
    case InstructionGroup::reflection: return "reflection";
    case InstructionGroup::tryFrame: return "try";
    case InstructionGroup::loop: return "loop";
    case InstructionGroup::object: return "object";
    case InstructionGroup::field: return "field";
    case InstructionGroup::array: return "array";
    case InstructionGroup::type: return "type";
    case InstructionGroup::monitor: return "monitor";
    case InstructionGroup::switchTable: return "switch";
    case InstructionGroup::closure: return "closure";
    case InstructionGroup::nativeCall: return "nativeCall";
    }
    // Reached only by a value that matches no case, for example a number cast to the enum or a
    // group added without its own line above. The result is therefore never null.
    return "?";
}

// Checked by the compiler, with one example for each way the length can come out: two operands (4
// + 24), none (4), one plus the spare word (4 + 12 + 4) and the longest operand list (4 + 84).
// Changing the operand count of one of these four rows breaks the build here, so the expected
// number has to be changed along with it.
static_assert(instructionLength(kOpCall) == 28 && instructionLength(kOpReturn) == 4 &&
              instructionLength(kOpExitRoutine) == 20 && instructionLength(kOpFor) == 88);
// Ties the two lookups together: the search by name must end at the very same row, by address, as
// the lookup by number. That holds only while both hand out rows of kTable and not copies. The
// second half covers a miss: opcode 5 exists as "retbody", but a name made from its number is not
// a mnemonic.
static_assert(findInstruction("jstate") == &instructionInfo(kOpJumpState) && !findInstruction("op5"));

} // namespace mrvm

/*
 * Turns a description of a class into the binary records of an image. Chained setters collect
 * members, methods and a parent in a spec, and nothing is written until the builder walks that
 * spec and appends a fixed-size head followed by five tables to its writer. Positions are passed
 * around as labels, so a field can refer to a cell, text or descriptor whose place is settled
 * later. The builder keeps one cell per class path and one label for the type entries, and the
 * records it writes share both. References to classes by path go into a separate table with its
 * own layout.
 */
#include "tools/image_builder/class_builder.h"

#include <stdexcept>

namespace mrvm::image {

namespace {

// "app/ui/Button" gives "Button" and a path without a slash comes back whole. A path ending in a
// slash gives an empty string, which defineClass writes as a zero name operand.
std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// ---------------------------------------------------------------------------
// ClassSpec

ClassSpec& ClassSpec::field(std::string fieldName, std::string signature) {
    // The -1 goes into the link slot as a plain number, because the member has no type record to
    // measure a distance to.
    fields.push_back(MemberSpec{kMemberField, std::move(fieldName), std::move(signature), {}, {}, -1, {}, {}});
    return *this;
}

ClassSpec& ClassSpec::staticField(std::string fieldName, std::string signature, CellInit init) {
    statics.push_back(MemberSpec{kMemberField, std::move(fieldName), std::move(signature), init, {}, -1, {}, {}});
    return *this;
}

// The order of these calls matters: the first instance method has index 0, and a spec's finalizer
// is such an index. Static methods are kept in their own list and do not count.
ClassSpec& ClassSpec::method(std::string methodName, std::string signature, uint32_t codeKind, uint64_t operand) {
    methods.emplace_back(std::move(methodName), std::move(signature), codeKind, operand);
    return *this;
}

ClassSpec& ClassSpec::staticMethod(std::string methodName, std::string signature, uint32_t codeKind,
                                   uint64_t operand) {
    staticMethods.emplace_back(std::move(methodName), std::move(signature), codeKind, operand);
    return *this;
}

// The path travels in the place where a field keeps its signature, so one record layout serves
// both kinds of member.
ClassSpec& ClassSpec::nestedClass(std::string memberName, std::string path, Label classCell) {
    nested.push_back(MemberSpec{kMemberClass, std::move(memberName), std::move(path), {}, classCell, -1, {}, {}});
    return *this;
}

// Without a class cell the record's value cell is written as 0, leaving the path as the only link
// to the class.
ClassSpec& ClassSpec::nestedClassByPath(std::string memberName, std::string path) {
    nested.push_back(MemberSpec{kMemberClass, std::move(memberName), std::move(path), {}, {}, -1, {}, {}});
    return *this;
}

// Each of the three super setters replaces the whole parent, so the last call wins.
ClassSpec& ClassSpec::superById(uint32_t classId) {
    parent = ParentSpec{ParentSpec::Kind::classId, classId, {}};
    return *this;
}

ClassSpec& ClassSpec::superCell(Label classCell) {
    parent = ParentSpec{ParentSpec::Kind::cell, 0, classCell};
    return *this;
}

ClassSpec& ClassSpec::superPending(Label referenceCell) {
    parent = ParentSpec{ParentSpec::Kind::pendingCell, 0, referenceCell};
    return *this;
}

// ---------------------------------------------------------------------------
// Sections

Label ImageBuilder::classCell(const std::string& qualifiedName) {
    // The same path must give the same cell, whether it is asked for before or after the class is
    // defined; a second cell would split the class from its users. The search is linear and
    // compares the full path.
    for (const NamedCell& named : classCells_) {
        if (named.path == qualifiedName)
            return named.cell;
    }
    Label cell = writer_.cell();
    classCells_.push_back(NamedCell{qualifiedName, cell});
    return cell;
}

Label ImageBuilder::typeEntries() {
    // Created on first use and handed out unbound, so distances can be written before the entries
    // have a position.
    if (!typeEntries_.valid())
        typeEntries_ = writer_.newLabel();
    return typeEntries_;
}

// Writes exactly 8 bytes. The slot label is bound first so that it names the start of those bytes.
// A valid type record takes precedence, and `value` is then ignored.
void ImageBuilder::linkSlot(int64_t value, Label typeRecord, Label slot) {
    if (slot.valid())
        writer_.bind(slot);
    if (typeRecord.valid())
        writer_.distance64(typeRecord, typeEntries());
    else
        writer_.i64(value);
}

// 64 bytes: kind, plain name, signature, value cell, link slot, 16 zero bytes.
void ImageBuilder::memberRecord(const MemberSpec& member) {
    // The name and signature are reached through relative offsets, with their lengths beside them
    // in 16-bit fields, so each can have at most 65535 bytes.
    ImageWriter& w = writer_;
    w.u32(member.kind);
    w.relative64(w.rawText(member.name));
    w.u16(static_cast<uint16_t>(member.name.size()));
    w.u16(0);
    w.relative64(w.rawText(member.signature));
    w.u16(static_cast<uint16_t>(member.signature.size()));
    w.zeros(6);
    bool classMember = member.kind == kMemberClass || member.kind == kMemberClassReference;
    if (classMember && !member.cell.valid())
        w.u64(0);
    else if (classMember)
        w.relative64(member.cell);
    else
        w.relative64(w.cell(member.init.tag, member.init.payload));
    // A field gets a cell made for it from its tag and payload, even when the initial value was
    // left at its default.
    linkSlot(member.linkSlot, member.typeRecord, member.slot);
    w.zeros(16);
}

// An empty list still writes its 8-byte header, the table kind and a count of 0.
Label ImageBuilder::memberSection(uint32_t tableKind, const std::vector<MemberSpec>& members) {
    Label start = writer_.here();
    writer_.u32(tableKind);
    writer_.i32(static_cast<int32_t>(members.size()));
    for (const MemberSpec& member : members)
        memberRecord(member);
    return start;
}

// Per method: the first 32 bytes of a member record, the descriptor (code
// kind, operand tag, operand, zeros) and a 32-byte trailer led by the link slot.
Label ImageBuilder::methodSection(uint32_t tableKind, const std::vector<MethodSpec>& methods,
                                  std::vector<Label>* descriptors) {
    ImageWriter& w = writer_;
    Label start = w.here();
    w.u32(tableKind);
    w.i32(static_cast<int32_t>(methods.size()));
    for (const MethodSpec& method : methods) {
        w.u32(method.memberKind);
        w.relative64(w.rawText(method.name));
        w.u16(static_cast<uint16_t>(method.name.size()));
        w.u16(0);
        w.relative64(w.rawText(method.signature));
        w.u16(static_cast<uint16_t>(method.signature.size()));
        w.zeros(6);
        // The label marks the descriptor, 32 bytes into the method's record, and not the record
        // itself. The collected labels keep the order of the methods, which lets defineClass look
        // up the finalizer by index.
        Label descriptor = w.here();
        if (descriptors)
            descriptors->push_back(descriptor);
        // Native functions take a longer descriptor, so the records in this table have no common
        // length; the code kind decides where the next one starts.
        size_t size = method.codeKind == kCodeNativeFunction ? kLongMethodDescriptorSize : kMethodDescriptorSize;
        w.u32(method.codeKind);
        w.u32(kRelativeTag);
        // With a code label the operand acts as an offset from that label: it is taken off the
        // base of 16, so an operand of 4 gives a base of 12. Without a label the operand is stored
        // as it is.
        if (method.code.valid())
            w.distance64(method.code, descriptor, 16 - static_cast<int64_t>(method.operand));
        else
            w.u64(method.operand);
        w.zeros(size - 16);
        linkSlot(method.linkSlot, method.typeRecord, method.slot);
        w.zeros(24);
    }
    return start;
}

// ---------------------------------------------------------------------------
// Class definitions

Label ImageBuilder::defineClass(const ClassSpec& spec) {
    ImageWriter& w = writer_;
    // Records must keep the method descriptors on 4-byte boundaries.
    w.align(4);
    Label start = w.here();
    // Measured after the alignment, so padding does not count towards the head size checked below.
    const size_t headStart = w.size();
    const std::string name = spec.name.empty() ? lastComponent(spec.qualifiedName) : spec.name;

    w.u32(kRecordClassDefinition);
    w.operandDistance(kOperandCodeValue, classCell(spec.qualifiedName), start);
    // Record base = record start; the stamp in the high half.
    w.operand(kImmediateTag, static_cast<uint64_t>(static_cast<uint32_t>(spec.stamp)) << 32);
    if (name.empty())
        w.operand(kOperandCodeConstant, 0);
    else
        w.operandDistance(kOperandCodeConstant, w.textRecord(name), start);
    if (spec.initializer.valid())
        w.operandDistance(kOperandCodeValue, spec.initializer, start);
    else
        w.operand(kOperandCodeValue, 0);

    std::vector<Label> descriptors;
    Label finalizerDescriptor;
    // The head comes before the method table, so the descriptor has no position yet and a fresh
    // label stands in for it. Negative values other than kInheritFinalizer end up as a zero
    // operand.
    if (spec.finalizer >= 0)
        finalizerDescriptor = w.newLabel();  // bound once the descriptors are written
    if (spec.finalizer == ClassSpec::kInheritFinalizer)
        w.operand(kOperandNone, 0);
    else if (finalizerDescriptor.valid())
        w.operandDistance(kOperandCodeValue, finalizerDescriptor, start);
    else
        w.operand(kOperandCodeValue, 0);

    // The operand's tag tells the parent kinds apart, so class id 0 remains distinct from having
    // no parent.
    switch (spec.parent.kind) {
    case ParentSpec::Kind::none:
        w.operand(kOperandInt, 0);
        break;
    case ParentSpec::Kind::classId:
        w.operand(kOperandClass, spec.parent.classId);
        break;
    case ParentSpec::Kind::cell:
        w.operandDistance(kOperandCodeValue, spec.parent.cell, start);
        break;
    case ParentSpec::Kind::pendingCell:
        w.operandDistance(kOperandClassReference, spec.parent.cell, start);
        break;
    }
    w.operandDistance(kOperandCodeConstant, w.textRecord(spec.qualifiedName), start);
    if (spec.definitionLink.valid())
        w.operandDistance(kOperandInt, spec.definitionLink, start);
    else
        w.operand(kOperandInt, 0);
    w.operand(kOperandInt, 0);
    w.u32(0);
    // Guards the fixed layout: every branch above must write the same number of bytes. It also
    // holds the text records and cells requested along the way to taking no room inside the head.
    if (w.size() - headStart != kClassHeadSize)
        throw std::logic_error("class head size");

    // The tables follow the head directly and in this order. Only instance methods collect
    // descriptors, since the finalizer index refers to them alone.
    methodSection(kTableInstanceMethods, spec.methods, &descriptors);
    methodSection(kTableStaticMethods, spec.staticMethods);
    memberSection(kTableInstanceMembers, spec.fields);
    memberSection(kTableStaticMembers, spec.statics);
    memberSection(kTableNested, spec.nested);

    // With two instance methods the indexes 0 and 1 are valid and 2 throws. By then the whole
    // record is already in the writer.
    if (finalizerDescriptor.valid()) {
        if (static_cast<size_t>(spec.finalizer) >= descriptors.size())
            throw std::out_of_range("the finalizer names no instance method");
        w.bindRelative(finalizerDescriptor, descriptors[static_cast<size_t>(spec.finalizer)], 0);
    }
    return start;
}

// ---------------------------------------------------------------------------
// Class references

// u32 kind, u32, u64 count, 16 zero bytes, then 64-byte entries: the path
// text at (entry + the u64 at 8 + 56), the stamp at 20, the value cell at 32.
Label ImageBuilder::classReferences(const std::vector<ClassReferenceSpec>& references, std::vector<Label>* cells) {
    ImageWriter& w = writer_;
    w.align(8);
    Label start = w.here();
    w.u32(kRecordClassReferences);
    w.u32(0);
    w.u64(references.size());
    w.zeros(16);
    for (const ClassReferenceSpec& reference : references) {
        Label entry = w.here();
        w.u32(0);
        w.u32(0);
        // The distance is measured from the start of the entry, not from this field, so the label
        // must be taken before the two leading words.
        w.distance64(w.zeroTerminated(reference.path), entry, int64_t(kClassRefPathBase));
        w.u32(0);
        w.i32(reference.stamp);
        w.u64(0);
        // Labels are appended in the order of the references, each at the 8-byte cell that opens
        // the last 32 bytes of its entry.
        if (cells)
            cells->push_back(w.here());
        w.zeros(32);
    }
    return start;
}

} // namespace mrvm::image

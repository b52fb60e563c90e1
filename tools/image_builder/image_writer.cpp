/*
 * Collects an image as separate byte buffers and joins them once the layout is known. Writes
 * append to a buffer, labels remember an area and an offset in it, and a field that depends on
 * positions is written as eight zero bytes plus a fix-up entry. place() then copies the buffers to
 * their start offsets, turns labels into image offsets and patches the fields. finish() picks the
 * layout for plain module memory and wraps the result. A label may be used before it is bound, but
 * a fix-up's labels must be bound by the time place() runs.
 */
#include "tools/image_builder/image_writer.h"

#include <cstring>
#include <stdexcept>

#include "runtime/core/image_format.h"

namespace mrvm::image {

namespace {

constexpr size_t kDataAlignment = 16;

// Divides instead of masking, so n need not be a power of two, but it must not be zero. With n =
// 16, 17 becomes 32 and 16 stays 16.
size_t alignUp(size_t value, size_t n) {
    return (value + n - 1) / n * n;
}

} // namespace

ModuleMemory::ModuleMemory(std::unique_ptr<uint8_t[]> bytes, size_t size, std::vector<uint64_t> positions)
    : bytes_(std::move(bytes)), size_(size), positions_(std::move(positions)) {}

uint8_t* ModuleMemory::at(Label label) const {
    return bytes_.get() + offsetOf(label);
}

// The table has one entry for each label that existed at placement, so a label made later throws.
// One that was never bound yields 0 rather than an error.
uint64_t ModuleMemory::offsetOf(Label label) const {
    if (!label.valid() || label.id >= positions_.size())
        throw std::out_of_range("unknown label");
    return positions_[label.id];
}

Label ImageWriter::newLabel() {
    labels_.push_back(Binding{Area::records, 0, false, false, 0, 0});
    return Label{static_cast<uint32_t>(labels_.size() - 1)};
}

void ImageWriter::bind(Label label, Area area) {
    Binding& binding = labels_.at(label.id);
    if (binding.bound)
        throw std::logic_error("label bound twice");
    // The area is resolved here, so a later select() does not move the label.
    binding = Binding{resolve(area), bufferOf(area).size(), true, false, 0, 0};
}

Label ImageWriter::here(Area area) {
    Label label = newLabel();
    bind(label, area);
    return label;
}

Label ImageWriter::offsetLabel(Label from, int64_t delta) {
    Label label = newLabel();
    bindRelative(label, from, delta);
    return label;
}

void ImageWriter::bindRelative(Label label, Label from, int64_t delta) {
    Binding& binding = labels_.at(label.id);
    if (binding.bound)
        throw std::logic_error("label bound twice");
    // Area and offset are placeholders. Only the id of `from` is kept, so it may itself still be
    // unbound at this point.
    binding = Binding{Area::records, 0, true, true, from.id, delta};
}

size_t ImageWriter::size(Area area) const {
    return bufferOf(area).size();
}

void ImageWriter::put(const void* data, size_t n, Area area) {
    std::vector<uint8_t>& buffer = bufferOf(area);
    const auto* bytes = static_cast<const uint8_t*>(data);
    buffer.insert(buffer.end(), bytes, bytes + n);
}

void ImageWriter::zeros(size_t n, Area area) {
    std::vector<uint8_t>& buffer = bufferOf(area);
    buffer.resize(buffer.size() + n, 0);
}

void ImageWriter::align(size_t n, Area area) {
    std::vector<uint8_t>& buffer = bufferOf(area);
    // Pads relative to the area's start; the position in the image is aligned only if that start
    // is a multiple of n too.
    buffer.resize(alignUp(buffer.size(), n), 0);
}

void ImageWriter::operand(uint32_t tag, uint64_t value) {
    u32(tag);
    u64(value);
}

void ImageWriter::operandDistance(uint32_t tag, Label target, Label origin) {
    u32(tag);
    distance64(target, origin);
}

void ImageWriter::relative64(Label target) {
    // Must come before u64(0), because the buffer size at this moment is the field's offset. The
    // empty Label makes place() measure from the field itself.
    fixups_.push_back(Fixup{current_, bufferOf(Area::current).size(), target, Label{}, 0});
    u64(0);
}

void ImageWriter::distance64(Label target, Label origin, int64_t bias) {
    fixups_.push_back(Fixup{current_, bufferOf(Area::current).size(), target, origin, bias});
    u64(0);
}

Label ImageWriter::rawText(std::string_view text) {
    Label label = here(Area::data);
    put(text.data(), text.size(), Area::data);
    return label;
}

Label ImageWriter::zeroTerminated(std::string_view text) {
    Label label = rawText(text);
    zeros(1, Area::data);
    return label;
}

Label ImageWriter::constantRecord(uint32_t constantKind, std::string_view text) {
    // Padding goes in before the label is taken, so the label marks the record and not the gap.
    align(4, Area::data);
    Label label = here(Area::data);
    uint32_t kind = kRecordText;
    uint32_t tag = kConstantTag | (constantKind & kConstantKindMask);
    // Excludes the closing zero byte.
    uint64_t length = text.size();
    put(&kind, 4, Area::data);
    zeros(kConstantKindOffset - 4, Area::data);
    put(&tag, 4, Area::data);
    put(&length, 8, Area::data);
    put(text.data(), text.size(), Area::data);
    zeros(1, Area::data);
    return label;
}

Label ImageWriter::cell(uint8_t tag, uint64_t payload) {
    align(8, Area::data);
    Label label = here(Area::data);
    uint8_t head[8] = {tag, 0, 0, 0, 0, 0, 0, 0};
    put(head, 8, Area::data);
    put(&payload, 8, Area::data);
    // Needs cellBytes_ of at least 16, as the subtraction is unsigned; 24 leaves 8 zero bytes
    // here.
    zeros(cellBytes_ - 16, Area::data);
    return label;
}

ModuleMemory ImageWriter::finish() {
    const size_t recordsSize = bufferOf(Area::records).size();
    // With 50 bytes of records and 20 of data, data starts at 64 and the total is 84.
    const size_t dataStart = alignUp(recordsSize, kDataAlignment);
    const size_t total = dataStart + bufferOf(Area::data).size();
    uint64_t starts[kAreaCount] = {};
    starts[static_cast<size_t>(Area::data)] = dataStart;
    // These areas keep start 0 and would be copied over the records, so content in them is
    // refused.
    for (Area unused : {Area::init, Area::code, Area::links}) {
        if (!bufferOf(unused).empty())
            throw std::logic_error("plain module memory holds records and data only");
    }
    std::vector<uint64_t> positions;
    std::vector<uint8_t> bytes = place(starts, total, &positions);
    // An empty image still gets one byte, which keeps base() non-null.
    std::unique_ptr<uint8_t[]> memory(new uint8_t[total ? total : 1]());
    if (total)
        std::memcpy(memory.get(), bytes.data(), total);
    return ModuleMemory(std::move(memory), total, std::move(positions));
}

std::vector<uint8_t> ImageWriter::place(const uint64_t (&starts)[kAreaCount], size_t total,
                                        std::vector<uint64_t>* positionsOut) {
    for (size_t a = 0; a < kAreaCount; a++) {
        if (!buffers_[a].empty() && starts[a] + buffers_[a].size() > total)
            throw std::logic_error("area outside the image");
    }
    std::vector<uint64_t> positions(labels_.size());
    std::vector<uint8_t> state(labels_.size(), 0);  // 0 unresolved, 1 resolving, 2 done
    // Follows derived labels recursively and stores each result. Meeting a label in state 1 means
    // the chain loops back on itself, which throws like an unbound one. A label 8 past another at
    // offset 4 of an area starting at 64 resolves to 76.
    auto resolve = [&](auto& self, uint32_t id) -> uint64_t {
        if (state[id] == 2)
            return positions[id];
        const Binding& binding = labels_[id];
        if (!binding.bound || state[id] == 1)
            throw std::logic_error("label not bound");
        state[id] = 1;
        uint64_t position = binding.derived ? self(self, binding.from) + static_cast<uint64_t>(binding.delta)
                                            : starts[static_cast<size_t>(binding.area)] + binding.offset;
        positions[id] = position;
        state[id] = 2;
        return position;
    };
    // Covers bound labels that no fix-up names, so the caller's table is complete; unbound ones
    // stay 0.
    for (uint32_t id = 0; id < labels_.size(); id++) {
        if (labels_[id].bound)
            resolve(resolve, id);
    }

    std::vector<uint8_t> memory(total, 0);
    for (size_t a = 0; a < kAreaCount; a++) {
        if (!buffers_[a].empty())
            std::memcpy(memory.data() + starts[a], buffers_[a].data(), buffers_[a].size());
    }
    // Runs after the copy, which would otherwise put the zero placeholders back.
    for (const Fixup& fixup : fixups_) {
        uint64_t at = starts[static_cast<size_t>(fixup.area)] + fixup.at;
        uint64_t target = resolve(resolve, fixup.target.id);
        uint64_t origin = fixup.origin.valid() ? resolve(resolve, fixup.origin.id) : at;
        // Unsigned wraparound gives the two's complement of a backward distance: target 16 and
        // origin 48 store -32.
        uint64_t value = target - origin - static_cast<uint64_t>(fixup.bias);
        std::memcpy(memory.data() + at, &value, sizeof value);
    }
    // Moved out only now, since resolve reads this vector while patching.
    if (positionsOut)
        *positionsOut = std::move(positions);
    return memory;
}

} // namespace mrvm::image

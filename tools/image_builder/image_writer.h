// Little-endian image writer with labels and fix-ups.
//
// An image is written in two areas: records (definition and link records,
// one after the other without padding) and data (texts, text records and
// value cells), which finish() places after the records on a 16-byte
// boundary. Positions are labels; a field that holds the distance between two
// positions is written as a fix-up and patched once every position is known.
// The result is one block of module memory that the runtime reads and
// rewrites in place, so it never moves while the tables built from it live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace mrvm::image {

// A position in the image. Made by the writer, bound once.
struct Label {
    uint32_t id = UINT32_MAX;
    bool valid() const { return id != UINT32_MAX; }
};

// The finished image: module memory of `size` bytes, 16-byte aligned.
class ModuleMemory {
public:
    ModuleMemory() = default;
    ModuleMemory(std::unique_ptr<uint8_t[]> bytes, size_t size, std::vector<uint64_t> positions);

    uint8_t* base() const { return bytes_.get(); }
    uint8_t* end() const { return bytes_.get() + size_; }
    size_t size() const { return size_; }
    // The address of a bound label.
    uint8_t* at(Label label) const;
    uint64_t offsetOf(Label label) const;

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
    std::vector<uint64_t> positions_;
};

class ImageWriter {
public:
    // `records` and `data` are the two areas of plain module memory; an
    // image adds its initialiser code, method code and link records.
    // `current` stands for the area that select() chose (records at first).
    enum class Area : uint8_t { records, data, init, code, links, current };
    static constexpr size_t kAreaCount = 5;

    // The area that the record writers below (u8 ... distance64) write to.
    void select(Area area) { current_ = area == Area::current ? current_ : area; }
    Area selected() const { return current_; }

    Label newLabel();
    // Binds the label at the current end of an area.
    void bind(Label label, Area area = Area::current);
    // A new label bound at the current end of an area.
    Label here(Area area = Area::current);
    // A new label bound at `delta` bytes from another label's position.
    Label offsetLabel(Label from, int64_t delta);
    // Binds an unbound label at `delta` bytes from another label's position.
    void bindRelative(Label label, Label from, int64_t delta);

    size_t size(Area area = Area::current) const;

    // ---- records (into the selected area)
    void u8(uint8_t value) { put(&value, 1, Area::current); }
    void u16(uint16_t value) { put(&value, 2, Area::current); }
    void u32(uint32_t value) { put(&value, 4, Area::current); }
    void u64(uint64_t value) { put(&value, 8, Area::current); }
    void i32(int32_t value) { put(&value, 4, Area::current); }
    void i64(int64_t value) { put(&value, 8, Area::current); }
    void zeros(size_t n, Area area = Area::current);
    void bytes(const void* data, size_t n, Area area = Area::current) { put(data, n, area); }
    void align(size_t n, Area area = Area::current);

    // An operand of the image's form: u32 tag, then the 64-bit value.
    void operand(uint32_t tag, uint64_t value);
    // An operand whose value is the distance from `origin` to `target`.
    void operandDistance(uint32_t tag, Label target, Label origin);

    // A 64-bit signed offset from this field's own address to `target`.
    void relative64(Label target);
    // A 64-bit value: position(target) - position(origin) - bias.
    void distance64(Label target, Label origin, int64_t bias = 0);

    // ---- data
    // Raw bytes (not terminated) in the data area; the label of the first byte.
    Label rawText(std::string_view text);
    // Bytes followed by one zero byte.
    Label zeroTerminated(std::string_view text);
    // A text record: u32 155, 12 zero bytes, u32 0x05000000, u64 length, the
    // text and one zero; the label of the record.
    Label textRecord(std::string_view text) { return constantRecord(0, text); }
    // The same record for any constant kind (low 12 bits of the word at 16):
    // 0 a text, 4 a language table, any other a byte array.
    Label constantRecord(uint32_t kind, std::string_view bytes);
    // A value cell on an 8-byte boundary: the tag at 0, the 8-byte payload at
    // 8, everything else zero. Both layouts keep tag and payload there.
    Label cell(uint8_t tag = 0, uint64_t payload = 0);
    // Bytes of the cells written from now on: 24 (Tessar) or 32 (Quillon).
    // The default is the cell of the profile this library is built for.
    void setCellBytes(size_t bytes) { cellBytes_ = bytes; }
    size_t cellBytes() const { return cellBytes_; }

    // Places the areas, patches every fix-up and hands the memory over.
    // Every label that a fix-up names must be bound.
    ModuleMemory finish();

    // Places every area at its start offset (areas may not overlap) in a
    // block of `total` bytes, patches every fix-up and returns the block;
    // `positions` receives the offset of every label (unbound: 0).
    std::vector<uint8_t> place(const uint64_t (&starts)[kAreaCount], size_t total,
                               std::vector<uint64_t>* positions = nullptr);

private:
    struct Binding {
        Area area;
        uint64_t offset;
        bool bound;
        bool derived;     // bound relative to another label
        uint32_t from;
        int64_t delta;
    };
    struct Fixup {
        Area area;
        uint64_t at;      // area offset of the 8-byte field
        Label target;
        Label origin;     // invalid: the field itself
        int64_t bias;
    };

    void put(const void* data, size_t n, Area area);
    Area resolve(Area area) const { return area == Area::current ? current_ : area; }
    std::vector<uint8_t>& bufferOf(Area area) { return buffers_[static_cast<size_t>(resolve(area))]; }
    const std::vector<uint8_t>& bufferOf(Area area) const { return buffers_[static_cast<size_t>(resolve(area))]; }

#ifdef MRVM_PROFILE_QUILLON
    size_t cellBytes_ = 32;
#else
    size_t cellBytes_ = 24;
#endif
    std::vector<uint8_t> buffers_[kAreaCount];
    Area current_ = Area::records;
    std::vector<Binding> labels_;
    std::vector<Fixup> fixups_;
};

} // namespace mrvm::image

// A context with the core and exception classes under their fixed ids, and
// helpers that define classes from image bytes, for the tests of classes,
// member tables, bridges and the registry. Uncaught exceptions go to the
// (empty) listener list instead of ending the process, so a test reads what
// was raised from the pending exception.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "context_test_support.h"
#include "runtime/core/class.h"
#include "runtime/core/class_registry.h"
#include "runtime/core/instance_bridge.h"
#include "runtime/core/member_table.h"
#include "tools/image_builder/class_builder.h"

namespace mrvm::test {

// Built image memory with the record the table readers check addresses against.
struct LoadedImage {
    image::ModuleMemory memory;
    ModuleTypes types{};
    std::vector<image::Label> classCells;

    uint8_t* at(image::Label label) const { return memory.at(label); }
    Value* cell(image::Label label) const { return reinterpret_cast<Value*>(memory.at(label)); }
    Class* classIn(image::Label label) const {
        Value* held = cell(label);
        return held->tag == kTagObject ? static_cast<Class*>(held->payload.object) : nullptr;
    }
};

class ObjectModelTest : public ContextTest {
protected:
    struct Builtin {
        const char* path;
        uint32_t id;
        uint16_t valueType;
        uint32_t parentId;  // 0: none
        uint32_t fields;
    };

    void SetUp() override {
        ContextTest::SetUp();
        if (HasFatalFailure())
            return;
        context->captureUncaught = 1;
        static const Builtin kBuiltins[] = {
            {"/Object", 9, kTagObject, 0, 0},
            {"/String", 10, kTagString, 0, 0},
            {"/Method", 13, kTagObject, 0, 0},
            {"/Field", 14, kTagObject, 0, 0},
            {"/Class", 15, kTagObject, 0, 0},
            {"/Exception", 20, kTagObject, 0, 2},
            {"/Error", 21, kTagObject, 20, 2},
            {"/RuntimeError", 25, kTagObject, 21, 2},
            {"/DivByZeroException", 26, kTagObject, 20, 2},
            {"/ArrayStoreException", 28, kTagObject, 20, 2},
            {"/IllegalArgumentException", 30, kTagObject, 20, 2},
            {"/NullPointerException", 31, kTagObject, 20, 2},
            {"/OutOfMemoryError", 32, kTagObject, 21, 2},
        };
        for (const Builtin& builtin : kBuiltins)
            define(builtin);
    }

    void TearDown() override {
        if (context) {
            context->pendingException.clear();
            for (Value& cell : context->registers)
                cell.clear();
        }
        // Images let go of their classes and cells first, as modules do.
        for (auto& image : images) {
            for (image::Label label : image->classCells)
                image->cell(label)->clear();
            image->types.clear();
        }
        runtime.collector.majorGC();
        clearPrebuiltExceptions();
        destroyClassTable();
        clearWellKnownClasses();
        for (Class* made : registered)
            made->dropExternal();  // the registration's reference
        runtime.destroyRegistries();
        ContextTest::TearDown();
        images.clear();
    }

    // A class registered under its id with empty tables; the creator's reference is dropped.
    Class* define(const Builtin& builtin) {
        Class* made = runtime.newClass();
        EXPECT_NE(made, nullptr);
        made->valueType = builtin.valueType;
        made->methods = MethodTable::create();
        made->staticMethods = MethodTable::create();
        made->members = MemberTable::create();
        made->statics = MemberTable::create();
        if (builtin.fields) {
            static const char* const kNames[] = {"message", "errcode"};
            made->members->defineFields(kNames, builtin.fields);
        }
        made->name.assignText(builtin.path + 1);
        if (builtin.parentId)
            made->superCell = &classTable.cells[builtin.parentId];
        ByteString path = ByteString::borrow(builtin.path, std::strlen(builtin.path));
        made->qualifiedName = runtime.registerClass(path, made, builtin.id);
        EXPECT_NE(made->qualifiedName, nullptr);
        made->dropExternal();
        registered.push_back(made);
        return made;
    }

    // Finishes the builder into module memory the tables may point into.
    LoadedImage& load(image::ImageBuilder& builder) {
        auto loaded = std::make_unique<LoadedImage>();
        loaded->memory = builder.finish();
        loaded->types.imageBase = loaded->memory.base();
        loaded->types.imageEnd = loaded->memory.end();
        images.push_back(std::move(loaded));
        return *images.back();
    }

    // Defines the class of a definition record; the image keeps its cell until teardown.
    Class* defineFrom(LoadedImage& image, image::Label record, image::Label classCell,
                      PendingParentList* pending = nullptr) {
        int64_t length = defineClassRecord(&runtime, image.at(record), &image.types, pending);
        EXPECT_GT(length, 0);
        if (length <= 0)
            return nullptr;
        image.classCells.push_back(classCell);
        return image.classIn(classCell);
    }

    // One class per spec from a fresh image, in order.
    std::vector<Class*> defineAll(image::ImageBuilder& builder, const std::vector<image::ClassSpec>& specs) {
        std::vector<image::Label> records;
        for (const image::ClassSpec& spec : specs)
            records.push_back(builder.defineClass(spec));
        LoadedImage& image = load(builder);
        std::vector<Class*> made;
        for (size_t i = 0; i < specs.size(); i++)
            made.push_back(defineFrom(image, records[i], builder.classCell(specs[i].qualifiedName)));
        return made;
    }

    static Class* classIn(const Value& cell) {
        return cell.tag == kTagObject && cell.payload.object && cell.payload.object->kind == kKindClass
                   ? static_cast<Class*>(cell.payload.object)
                   : nullptr;
    }

    std::vector<Class*> registered;
    std::vector<std::unique_ptr<LoadedImage>> images;
};

} // namespace mrvm::test

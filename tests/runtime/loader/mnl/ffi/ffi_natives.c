/* Plain C functions the native-call tests reach through libffi, and the
   layout facts of their structures as the C compiler sees them. */
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* Fields of codes 4, 7 and 1. */
struct FfiPoint {
    int32_t x;
    double weight;
    uint8_t flag;
};

/* Codes 8 (x4), 3, 5, 6, an embedded FfiPoint, a pointer, 2. */
struct FfiMixed {
    int8_t tags[4];
    int16_t small;
    int64_t big;
    float ratio;
    struct FfiPoint inner;
    void* next;
    uint16_t last;
};

EXPORT size_t ffi_point_size(void) { return sizeof(struct FfiPoint); }
EXPORT size_t ffi_point_offset(int32_t field) {
    static const size_t offsets[] = {offsetof(struct FfiPoint, x), offsetof(struct FfiPoint, weight),
                                     offsetof(struct FfiPoint, flag)};
    return offsets[field];
}
EXPORT size_t ffi_mixed_size(void) { return sizeof(struct FfiMixed); }
EXPORT size_t ffi_mixed_offset(int32_t field) {
    static const size_t offsets[] = {offsetof(struct FfiMixed, tags),  offsetof(struct FfiMixed, small),
                                     offsetof(struct FfiMixed, big),   offsetof(struct FfiMixed, ratio),
                                     offsetof(struct FfiMixed, inner), offsetof(struct FfiMixed, next),
                                     offsetof(struct FfiMixed, last)};
    return offsets[field];
}

EXPORT double ffi_mix(int32_t a, double b, float c) { return a * 100.0 + b * 10.0 + c; }
EXPORT int64_t ffi_add64(int64_t a, int64_t b) { return a + b; }
EXPORT int64_t ffi_text_length(const char* text) { return text ? (int64_t)strlen(text) : -1; }
EXPORT int32_t ffi_is_null(const void* p) { return p == NULL; }
EXPORT int32_t ffi_read_int(const int32_t* p) { return p ? *p : -1; }
EXPORT void ffi_store_int(int32_t* p, int32_t v) { *p = v; }

static char greeting[] = "hello from C";
EXPORT const char* ffi_greeting(void) { return greeting; }
EXPORT void* ffi_identity(void* p) { return p; }

struct FfiNode {
    int32_t value;
    struct FfiNode* next;
};

/* Sums the values of `steps` nodes along the chain. */
EXPORT int32_t ffi_node_chain(const struct FfiNode* node, int32_t steps) {
    int32_t sum = 0;
    for (int32_t i = 0; i < steps && node; i++, node = node->next)
        sum += node->value;
    return sum;
}

EXPORT void ffi_point_scale(struct FfiPoint* p, int32_t k) {
    p->x *= k;
    p->weight *= k;
    p->flag = 1;
}

/* By value: the change stays in the callee's copy. */
EXPORT int32_t ffi_point_sum(struct FfiPoint p) {
    p.x += 1000;
    return p.x + (int32_t)p.weight + p.flag;
}

static struct FfiPoint stored = {7, 1.5, 9};
EXPORT struct FfiPoint* ffi_stored_point(void) { return &stored; }

/* Calls back twice: f(f(v)). */
EXPORT int32_t ffi_apply_twice(int32_t (*f)(int32_t), int32_t v) { return f(f(v)); }
/* Calls back with a text and answers the callback's int. */
EXPORT int32_t ffi_with_text(int32_t (*f)(const char*), const char* text) { return f(text); }
/* Calls back with a pointer to a point, which the callback may change. */
EXPORT int32_t ffi_visit_point(void (*f)(struct FfiPoint*)) {
    struct FfiPoint p = {3, 0.5, 0};
    f(&p);
    return p.x;
}

EXPORT int32_t ffi_format(char* buffer, int32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t n = vsnprintf(buffer, (size_t)size, format, args);
    va_end(args);
    return n;
}

/* Passes a text through the callback; answers the length of the text it
   gets back, -1 for none. */
EXPORT int32_t ffi_text_through(const char* (*f)(const char*), const char* text) {
    const char* back = f(text);
    return back ? (int32_t)strlen(back) : -1;
}

struct Call {
    int32_t (*f)(int32_t);
    int32_t value;
    int32_t result;
};

static void* runCall(void* data) {
    struct Call* call = data;
    call->result = call->f(call->value);
    return NULL;
}

/* Calls back from a thread of its own, which the runtime has never seen. */
EXPORT int32_t ffi_apply_on_thread(int32_t (*f)(int32_t), int32_t v) {
    struct Call call = {f, v, -1};
    pthread_t thread;
    if (pthread_create(&thread, NULL, runCall, &call) != 0)
        return -2;
    pthread_join(thread, NULL);
    return call.result;
}

/* A pointer per text: code 9 with two elements. */
struct FfiTexts {
    const char* names[2];
};

EXPORT int32_t ffi_texts_length(const struct FfiTexts* t) {
    int32_t n = 0;
    for (int i = 0; i < 2; i++)
        n += t->names[i] ? (int32_t)strlen(t->names[i]) : 100;
    return n;
}

/* An array of structure pointers: one pointer to a table. */
struct FfiHolder {
    int32_t count;
    struct FfiPoint** points;
};

/* Sums the points' x, then sets the first one's x to 100. */
EXPORT int32_t ffi_holder_sum(struct FfiHolder* h) {
    int32_t sum = 0;
    for (int32_t i = 0; i < h->count; i++)
        sum += h->points[i] ? h->points[i]->x : 1000;
    if (h->count > 0 && h->points[0])
        h->points[0]->x = 100;
    return sum;
}

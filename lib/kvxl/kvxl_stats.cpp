// The constant statistics descriptors, generated at compile time from
// kvxl_stats.def. Building them with constexpr keeps them in read-only data
// with no start-up code, so any code (including other static initialisers)
// may use them at any time, and a table row that breaks the layout rules
// (an overlapping nested block, a label too long for its field, a counter
// in a block declared without counters) fails the build instead of
// producing a wrong descriptor.

#include "kvxl_stats.h"

#include <array>
#include <cstddef>
#include <cstring>

static_assert(sizeof(kvx_stats_field_s) == 96, "field record layout is part of the library ABI");
static_assert(offsetof(kvx_stats_field_s, offset) == 72, "field record layout is part of the library ABI");
static_assert(offsetof(kvx_stats_field_s, nested) == 88, "field record layout is part of the library ABI");
static_assert(sizeof(kvx_stats_desc_s) == 80, "descriptor layout is part of the library ABI");
static_assert(offsetof(kvx_stats_desc_s, members) == 72, "descriptor layout is part of the library ABI");

namespace {

enum class IdRule { POSITION, SEQUENCE, NONE };
enum class RowKind { Counter, CounterRun, Nested, NestedUnion, NestedRun, Alternative };

struct Row {
    RowKind kind;
    const char *label;              // the base text for runs
    uint32_t count;                 // elements of a run, else 1
    const kvx_stats_desc_s *nested;
    uint64_t nestedSpan;
    uint64_t offset;                // nested members: offset of element 0
    uint64_t stride;                // nested runs: distance between elements
};

struct Numbering {
    uint32_t bits;
    IdRule ids;
    uint32_t firstId;
};

template <std::size_t N>
struct Built {
    std::array<kvx_stats_field_s, N> fields;
    uint64_t span;
};

// Reached only while a constant expression is being evaluated, where a call
// to a non-constexpr function stops the build; the argument names the broken
// rule in the compiler's message.
void layoutError(const char *rule) { (void)rule; }

template <std::size_t R>
constexpr std::size_t memberCount(const Row (&rows)[R])
{
    std::size_t n = 0;
    for (const Row &r : rows)
        n += r.count;
    return n;
}

constexpr void appendChar(kvx_stats_field_s &f, std::size_t &len, char c)
{
    if (len + 1 >= sizeof f.label)
        layoutError("label longer than its field");
    f.label[len++] = c;
}

constexpr void setLabel(kvx_stats_field_s &f, const char *base, bool indexed, uint32_t index)
{
    std::size_t len = 0;
    for (const char *p = base; *p; ++p)
        appendChar(f, len, *p);
    if (!indexed)
        return;
    char digits[10] = {};
    std::size_t nd = 0;
    do {
        digits[nd++] = static_cast<char>('0' + index % 10);
        index /= 10;
    } while (index != 0);
    appendChar(f, len, '[');
    while (nd > 0)
        appendChar(f, len, digits[--nd]);
    appendChar(f, len, ']');
}

template <std::size_t N, std::size_t R>
constexpr Built<N> build(const Row (&rows)[R], const Numbering &numbering)
{
    if (numbering.bits != 0 && numbering.bits != 32 && numbering.bits != 64)
        layoutError("counter width must be 32 or 64 bits");
    if (numbering.ids != IdRule::NONE && (numbering.firstId < 1001 || (numbering.firstId - 1001) % 200 != 0))
        layoutError("id blocks start at 1001 + 200k");

    Built<N> b{};
    std::size_t pos = 0;
    uint32_t counters = 0;
    uint64_t end = 0;       // end of the member before; where the next counter lies
    for (const Row &r : rows) {
        for (uint32_t e = 0; e < r.count; ++e) {
            kvx_stats_field_s &f = b.fields[pos];
            const bool run = r.kind == RowKind::CounterRun || r.kind == RowKind::NestedRun;
            setLabel(f, r.label, run, e);
            f.kind = KVX_STATS_KIND_MEMBER;
            uint64_t size = 0;
            switch (r.kind) {
            case RowKind::Counter:
            case RowKind::CounterRun:
                if (numbering.bits == 0)
                    layoutError("counter in a block declared without counters");
                f.type = numbering.bits == 32 ? KVX_STATS_TYPE_U32 : KVX_STATS_TYPE_U64;
                f.offset = end;
                size = numbering.bits / 8;
                if (numbering.ids == IdRule::POSITION)
                    f.id = numbering.firstId + static_cast<uint32_t>(pos);
                else if (numbering.ids == IdRule::SEQUENCE)
                    f.id = numbering.firstId + counters;
                ++counters;
                break;
            case RowKind::Nested:
            case RowKind::NestedUnion:
            case RowKind::NestedRun:
                f.type = r.kind == RowKind::NestedUnion ? KVX_STATS_TYPE_UNION : KVX_STATS_TYPE_STRUCT;
                f.offset = r.offset + r.stride * e;
                if (f.offset < end)
                    layoutError("nested block overlaps the member before it");
                f.nested = r.nested;
                size = r.nestedSpan;
                break;
            case RowKind::Alternative:
                f.kind = KVX_STATS_KIND_ALTERNATIVE;
                f.type = KVX_STATS_TYPE_STRUCT;
                f.offset = 0;
                f.nested = r.nested;
                size = r.nestedSpan;
                break;
            }
            // Union alternatives all start at 0; only the widest one counts.
            end = r.kind == RowKind::Alternative ? (size > end ? size : end) : f.offset + size;
            if (end > b.span)
                b.span = end;
            ++pos;
        }
    }
    if (numbering.ids != IdRule::NONE && counters == 0)
        layoutError("id block given to a block without counters");
    return b;
}

} // namespace

// Each block becomes a namespace holding its rows and the built members;
// the descriptor itself is the extern "C" object named after the block type.
#define KVX_STATS_BEGIN(type, bits, ids, firstId)                     \
    namespace {                                                        \
    namespace type##_layout {                                          \
    constexpr Numbering numbering{bits, IdRule::ids, firstId};                   \
    constexpr Row rows[] = {
#define KVX_STATS_COUNTER(label) Row{RowKind::Counter, label, 1, nullptr, 0, 0, 0},
#define KVX_STATS_COUNTER_RUN(base, n) Row{RowKind::CounterRun, base, n, nullptr, 0, 0, 0},
#define KVX_STATS_NESTED(label, type, off) \
    Row{RowKind::Nested, label, 1, &type, type##_layout::built.span, off, 0},
#define KVX_STATS_NESTED_UNION(label, type, off) \
    Row{RowKind::NestedUnion, label, 1, &type, type##_layout::built.span, off, 0},
#define KVX_STATS_NESTED_RUN(base, n, type, off, stride) \
    Row{RowKind::NestedRun, base, n, &type, type##_layout::built.span, off, stride},
#define KVX_STATS_ALTERNATIVE(label, type) \
    Row{RowKind::Alternative, label, 1, &type, type##_layout::built.span, 0, 0},
#define KVX_STATS_END(type)                                                        \
    };                                                                             \
    constexpr Built<memberCount(rows)> built = build<memberCount(rows)>(rows, numbering); \
    }                                                                              \
    }                                                                              \
    extern "C" const kvx_stats_desc_s type = {                                     \
        static_cast<int32_t>(type##_layout::built.fields.size()), #type,           \
        type##_layout::built.fields.data()};
#include "kvxl_stats.def"

namespace {

#define KVX_STATS_BEGIN(type, bits, ids, firstId) &type,
const kvx_stats_desc_s *const allDescriptors[] = {
#include "kvxl_stats.def"
};

constexpr int32_t descriptorCount = static_cast<int32_t>(sizeof allDescriptors / sizeof allDescriptors[0]);

bool isCounter(const kvx_stats_field_s &f)
{
    return f.type <= KVX_STATS_TYPE_U64;
}

} // namespace

extern "C" const kvx_stats_desc_s *const *kvxl_stats_list(int32_t *count)
{
    if (count)
        *count = descriptorCount;
    return allDescriptors;
}

extern "C" const kvx_stats_desc_s *kvxl_stats_find_desc(const char *typeName)
{
    if (!typeName)
        return nullptr;
    for (const kvx_stats_desc_s *d : allDescriptors)
        if (std::strcmp(d->type_name, typeName) == 0)
            return d;
    return nullptr;
}

extern "C" const kvx_stats_field_s *kvxl_stats_find_field(const kvx_stats_desc_s *desc, const char *label)
{
    if (!desc || !label || !desc->members)
        return nullptr;
    for (int32_t i = 0; i < desc->member_count; ++i)
        if (std::strncmp(desc->members[i].label, label, sizeof desc->members[i].label) == 0)
            return &desc->members[i];
    return nullptr;
}

extern "C" int kvxl_stats_read_counter(const kvx_stats_desc_s *desc, const void *data,
                                       const char *label, uint64_t *value)
{
    if (!data || !value)
        return -1;
    const kvx_stats_field_s *f = kvxl_stats_find_field(desc, label);
    if (!f || !isCounter(*f))
        return -1;
    // Reply buffers carry no alignment promise, hence the copies.
    const unsigned char *at = static_cast<const unsigned char *>(data) + f->offset;
    if (f->type == KVX_STATS_TYPE_U64) {
        uint64_t v = 0;
        std::memcpy(&v, at, sizeof v);
        *value = v;
    } else {
        uint32_t v = 0;
        std::memcpy(&v, at, sizeof v);
        *value = v;
    }
    return 0;
}

extern "C" uint64_t kvxl_stats_span(const kvx_stats_desc_s *desc)
{
    if (!desc || !desc->members)
        return 0;
    uint64_t span = 0;
    for (int32_t i = 0; i < desc->member_count; ++i) {
        const kvx_stats_field_s &f = desc->members[i];
        uint64_t size = 0;
        if (f.type == KVX_STATS_TYPE_U64)
            size = 8;
        else if (isCounter(f))
            size = 4;
        else if (f.type <= KVX_STATS_TYPE_UNION)
            size = kvxl_stats_span(f.nested);
        if (f.offset + size > span)
            span = f.offset + size;
    }
    return span;
}

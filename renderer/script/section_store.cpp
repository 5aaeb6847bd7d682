#include "renderer/script/section_store.h"

#include <algorithm>
#include <climits>

#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/script/decimal_number.h"

namespace {

const char *const SectionNotFoundFormat = "Fatal error: section %s not found";
const char *const VariableNotFoundFormat = "Fatal error: variable %s not found in section %s";

// A word stored in the text: a length byte, then the characters.
std::string_view WordAt(const std::string &text, size_t at) {
    return std::string_view(text).substr(at + 1, static_cast<unsigned char>(text[at]));
}

size_t After(const std::string &text, size_t at) {
    return at + 1 + static_cast<unsigned char>(text[at]);
}

// A line or column stored in the text (see the layout in the header); `at`
// moves past it.
uint64_t NumberAt(const std::string &text, size_t &at) {
    uint64_t number = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(text[at++]);
        number |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return number;
    }
}

TScriptLocation LocationAt(const std::string &text, size_t &at) {
    TScriptLocation location;
    location.line = NumberAt(text, at);
    location.column = NumberAt(text, at);
    return location;
}

} // namespace

// ---- TSectionParam --------------------------------------------------------

TSectionParam::TSectionParam(const TSectionStore &store, size_t section, size_t record)
    : name(WordAt(store.text, record)), store(&store), section(section), record(record) {
    const std::string &text = store.text;
    size_t at = After(text, record);
    location = LocationAt(text, at);
    count = static_cast<unsigned char>(text[at]);
    values = text.data() + at + 1;
}

std::string TSectionParam::Described() const {
    return ShownVariable(name) + " in section " + ShownSection(WordAt(store->text, section));
}

std::string TSectionParam::DetailLine(const std::string &text) const {
    return store->DetailLine(location, text);
}

std::string_view TSectionParam::ValueText(int index) const {
    if (index < 0 || count <= index) {
        const std::string has = count == 0   ? "has no values"
                                : count == 1 ? "has 1 value"
                                             : Format("has %d values", count);
        // Counted from 1 here, as a reader counts the values on the line.
        const std::string asked =
            index < 0 ? Format("a value at index %d was asked for", index)
                      : "the " + Ordinal(static_cast<long long>(index) + 1) + " is needed";
        throw TError(WrongParameterIndexText,
                     DetailLine(Described() + " " + has + ", but " + asked));
    }
    const char *v = values;
    for (int i = 0; i < index; ++i)
        v += 1 + static_cast<unsigned char>(*v);
    return std::string_view(v + 1, static_cast<unsigned char>(*v));
}

std::string TSectionParam::Value(int index) const {
    return std::string(ValueText(index));
}

double TSectionParam::NumberValue(int index) const {
    return DecimalPrefixValue(ValueText(index));
}

int TSectionParam::IntValue(int index) const {
    const double value = NumberValue(index);
    // Truncation toward zero; values beyond the int range are held at its
    // ends, since converting them would have no defined result.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

// ---- TSection -------------------------------------------------------------

TSection::TSection(const TSectionStore &store, size_t record)
    : name(WordAt(store.text, record)), store(&store), record(record) {
    size_t at = After(store.text, record);
    location = LocationAt(store.text, at);
}

TSectionParam TSection::FindParam(std::string_view paramName) const {
    const size_t found = store->paramIndex.Find(store->text, record, paramName);
    if (found == TNameIndex::NoRecord)
        throw TError(Format(VariableNotFoundFormat, std::string(paramName).c_str(), name.c_str()),
                     store->DetailLine(location, "section " + ShownSection(name) +
                                                     " has no variable " +
                                                     ShownVariable(paramName)));
    store->MarkRecord(found);
    return TSectionParam(*store, record, found);
}

TSectionParam TSection::FindParam(std::string_view paramName, const TSectionParam &askedBy) const {
    const size_t found = store->paramIndex.Find(store->text, record, paramName);
    if (found == TNameIndex::NoRecord)
        throw TError(Format(VariableNotFoundFormat, std::string(paramName).c_str(), name.c_str()),
                     askedBy.DetailLine(askedBy.Described() + " asks for " +
                                        ShownVariable(paramName) + " in section " +
                                        ShownSection(name) + ", which has no such variable"));
    store->MarkRecord(found);
    return TSectionParam(*store, record, found);
}

std::vector<TSectionParam> TSection::Params() const {
    const std::string &text = store->text;
    const std::vector<size_t> &starts = store->sectionStarts;
    // The variables run from the header to the next section.
    const auto next = std::upper_bound(starts.begin(), starts.end(), record);
    const size_t end = next == starts.end() ? text.size() : *next;
    std::vector<TSectionParam> params;
    size_t at = After(text, record);
    LocationAt(text, at);
    while (at < end) {
        params.push_back(TSectionParam(*store, record, at));
        at = After(text, at);
        LocationAt(text, at);
        for (int v = static_cast<unsigned char>(text[at++]); v > 0; --v)
            at = After(text, at);
    }
    std::reverse(params.begin(), params.end());
    return params;
}

// ---- TSectionStore --------------------------------------------------------

TSection TSectionStore::FindSection(std::string_view name) const {
    const size_t found = sectionIndex.Find(text, 0, name);
    if (found == TNameIndex::NoRecord)
        throw TError(
            Format(SectionNotFoundFormat, std::string(name).c_str()),
            DetailLine(TScriptLocation(), "the script has no section " + ShownSection(name)));
    MarkRecord(found);
    return TSection(*this, found);
}

TSection TSectionStore::FindSection(std::string_view name, const TSectionParam &askedBy) const {
    const size_t found = sectionIndex.Find(text, 0, name);
    if (found == TNameIndex::NoRecord)
        throw TError(Format(SectionNotFoundFormat, std::string(name).c_str()),
                     askedBy.DetailLine(askedBy.Described() + " asks for section " +
                                        ShownSection(name) + ", which the script does not have"));
    MarkRecord(found);
    return TSection(*this, found);
}

std::string TSectionStore::DetailLine(TScriptLocation at, const std::string &detail) const {
    return ::DetailLine(scriptName, at, detail);
}

void TSectionStore::TrackReads() {
    trackingReads = true;
}

void TSectionStore::MarkRecord(size_t record) const {
    if (!trackingReads)
        return;
    if (readAt.size() < text.size())
        readAt.resize(text.size());
    readAt[record] = true;
}

void TSectionStore::MarkRead(const TSection &section) const {
    MarkRecord(section.record);
    for (const TSectionParam &param : section.Params())
        MarkRecord(param.record);
}

std::vector<TUnread> TSectionStore::Unread() const {
    const auto read = [&](size_t record) { return record < readAt.size() && readAt[record]; };
    std::vector<TUnread> unread;
    for (const size_t start : sectionStarts) {
        const TSection section(*this, start);
        if (!read(start)) {
            TUnread entry{section.name, "", section.location, std::nullopt};
            const size_t newest = sectionIndex.Find(text, 0, section.name);
            if (newest != start)
                entry.hiddenBy = TSection(*this, newest).location;
            unread.push_back(entry);
            continue;
        }
        std::vector<TSectionParam> params = section.Params();
        std::reverse(params.begin(), params.end()); // into file order
        for (const TSectionParam &param : params) {
            if (read(param.record))
                continue;
            TUnread entry{section.name, param.name, param.location, std::nullopt};
            const size_t newest = paramIndex.Find(text, start, param.name);
            if (newest != param.record)
                entry.hiddenBy = TSectionParam(*this, start, newest).location;
            unread.push_back(entry);
        }
    }
    return unread;
}

std::vector<TSection> TSectionStore::Sections() const {
    std::vector<TSection> sections;
    for (auto start = sectionStarts.rbegin(); start != sectionStarts.rend(); ++start)
        sections.push_back(TSection(*this, *start));
    return sections;
}

// A word's length and a variable's value count each fit in one byte.
static_assert(MaxWordLength < 256 && MaxValues < 256);

void TSectionStore::AppendWord(const std::string &word) {
    text.push_back(static_cast<char>(word.size()));
    text += word;
}

void TSectionStore::AppendLocation(TScriptLocation at) {
    for (uint64_t number : {at.line, at.column}) {
        for (; number >= 0x80; number >>= 7)
            text.push_back(static_cast<char>((number & 0x7f) | 0x80));
        text.push_back(static_cast<char>(number));
    }
}

void TSectionStore::AddSection(const std::string &name, TScriptLocation at) {
    sectionStarts.push_back(text.size());
    AppendWord(name);
    AppendLocation(at);
    sectionIndex.Put(text, 0, sectionStarts.back());
}

void TSectionStore::AddParam(const std::string &name, TScriptLocation at) {
    const size_t record = text.size();
    AppendWord(name);
    AppendLocation(at);
    countAt = text.size();
    text.push_back(0);
    paramIndex.Put(text, sectionStarts.back(), record);
}

void TSectionStore::AddValue(const std::string &value) {
    if (static_cast<unsigned char>(text[countAt]) >= MaxValues)
        return;
    ++text[countAt];
    AppendWord(value);
}

void TSectionStore::SetScriptName(const std::string &name) {
    scriptName = name;
}

bool TSectionStore::HasSections() const {
    return !sectionStarts.empty();
}

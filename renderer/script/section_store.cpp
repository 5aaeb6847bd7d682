#include "renderer/script/section_store.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "renderer/base/error.h"
#include "renderer/base/sinks.h"
#include "renderer/script/decimal_number.h"
#include "renderer/script/name_index.h"

namespace {

const char *const SectionNotFoundFormat = "Fatal error: section %s not found";
const char *const VariableNotFoundFormat = "Fatal error: variable %s not found in section %s";

// A word stored in the text: a length byte, then the characters.
std::string_view WordAt(const std::string &text, size_t at) {
    // The cast keeps a length above 127 from turning negative where char is signed.
    return std::string_view(text).substr(at + 1, static_cast<unsigned char>(text[at]));
}

// Steps over one word to the byte behind it: a five-letter name at offset 10 takes bytes 10 to 15,
// so this gives 16.
size_t After(const std::string &text, size_t at) {
    return at + 1 + static_cast<unsigned char>(text[at]);
}

// A line or column stored in the text (see the layout in the header); `at`
// moves past it.
uint64_t NumberAt(const std::string &text, size_t &at) {
    // Undoes AppendLocation: each byte adds seven bits above those already read. The bytes 0xAC
    // 0x02 give 44, then 2 << 7 = 256, together 300.
    uint64_t number = 0;
    for (int shift = 0;; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(text[at++]);
        number |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return number;
    }
}

// Reads in the order AppendLocation writes, line before column. Callers that only want to get past
// a location call it for its effect on `at`.
TScriptLocation LocationAt(const std::string &text, size_t &at) {
    TScriptLocation location;
    location.line = NumberAt(text, at);
    location.column = NumberAt(text, at);
    return location;
}

// The names a check compares missing ones by: ASCII letters folded.
std::string Folded(std::string_view name) {
    // Bytes above ASCII stay as they are, so names that differ only in the case of an accented
    // letter count as different.
    std::string folded(name);
    for (char &c : folded)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

constexpr size_t NoRecord = TNameIndex::NoRecord;

} // namespace

// ---- TSectionParam --------------------------------------------------------

TSectionParam::TSectionParam(const TSectionStore &store, size_t section, size_t record)
    : name(WordAt(store.text, record)), store(&store), section(section), record(record) {
    const std::string &text = store.text;
    size_t at = After(text, record);
    location = LocationAt(text, at);
    count = static_cast<unsigned char>(text[at]);
    // Points into the store's buffer, unlike `name`, which is a copy; anything appended to the
    // store later may leave it dangling.
    values = text.data() + at + 1;
}

TSectionParam::TSectionParam(const TSectionStore &store, size_t section,
                             std::string_view standInSection, std::string_view name,
                             TScriptLocation at)
    : name(name), location(at), store(&store), section(section), record(NoRecord), values(nullptr),
      sectionName(section == NoRecord ? standInSection : std::string_view()) {}

bool TSectionParam::Missing() const {
    return record == NoRecord;
}

std::string TSectionParam::Described() const {
    return ShownVariable(name) + " in section " +
           ShownSection(section == NoRecord ? std::string_view(sectionName)
                                            : WordAt(store->text, section));
}

std::string TSectionParam::DetailLine(const std::string &text) const {
    return store->DetailLine(location, text);
}

std::string_view TSectionParam::ValueText(int index) const {
    if (Missing())
        return {};
    // With two values, index 2 raises and the detail ends "has 2 values, but the 3rd is needed".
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
    // Values differ in length, so the one at `index` is reached by hopping over those before it.
    // For the values 4 and 3 the bytes are 1 '4' 1 '3', and index 1 moves on by two. The range
    // check above keeps the walk inside this variable.
    const char *v = values;
    for (int i = 0; i < index; ++i)
        v += 1 + static_cast<unsigned char>(*v);
    return std::string_view(v + 1, static_cast<unsigned char>(*v));
}

std::string TSectionParam::Value(int index) const {
    const std::string_view text = ValueText(index);
    // Marked only after ValueText has accepted the index, as MarkValue uses it unchecked.
    store->MarkValue(record, index, TValueRead::Text);
    return std::string(text);
}

double TSectionParam::NumberValue(int index) const {
    const double value = DecimalPrefixValue(ValueText(index));
    store->MarkValue(record, index, TValueRead::Number);
    return value;
}

int TSectionParam::IntValue(int index) const {
    const double value = DecimalPrefixValue(ValueText(index));
    store->MarkValue(record, index, TValueRead::Whole);
    // Truncation toward zero; values beyond the int range are held at its
    // ends, since converting them would have no defined result.
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    // Both ends of the range are handled above; 2.9 becomes 2 and -2.9 becomes -2.
    return static_cast<int>(value);
}

TScriptLocation TSectionParam::ValueLocation(int index) const {
    // `valueAt` is empty unless the store was filled during a check, and then the statement's own
    // place is the best answer.
    if (Missing() || index < 0 || index >= count || store->valueAt.empty())
        return location;
    const char *v = values;
    for (int i = 0; i < index; ++i)
        v += 1 + static_cast<unsigned char>(*v);
    // The offset of the value's length byte, which is the key AddValue stored with its place.
    const size_t offset = static_cast<size_t>(v - store->text.data());
    const auto &places = store->valueAt;
    // A binary search works here because AddValue appends offsets of a text that only grows, so
    // they are already sorted.
    const auto found = std::lower_bound(places.begin(), places.end(), offset,
                                        [](const std::pair<size_t, TScriptLocation> &place,
                                           size_t at) { return place.first < at; });
    return found != places.end() && found->first == offset ? found->second : location;
}

// ---- TSection -------------------------------------------------------------

TSection::TSection(const TSectionStore &store, size_t record) : store(&store), record(record) {
    if (record == NoRecord)
        return;
    name = WordAt(store.text, record);
    size_t at = After(store.text, record);
    location = LocationAt(store.text, at);
}

bool TSection::Missing() const {
    return record == NoRecord;
}

TSectionParam TSection::Found(std::string_view paramName, size_t found,
                              const TSectionParam *askedBy) const {
    if (found != NoRecord) {
        store->MarkRecord(found);
        return TSectionParam(*store, record, found);
    }
    // A stand-in section has no variables to look for: a check has noted
    // the section, which is what is missing.
    if (Missing())
        return TSectionParam(*store, record, name, paramName, location);
    // The detail line stands at the variable that asked, if there is one, else at the section's
    // header; `sectionAt` is the header either way.
    TMissing missing{name,
                     std::string(paramName),
                     location,
                     askedBy ? askedBy->location : location,
                     Format(VariableNotFoundFormat, std::string(paramName).c_str(), name.c_str()),
                     ""};
    missing.detailText =
        askedBy ? askedBy->Described() + " asks for " + ShownVariable(paramName) + " in section " +
                      ShownSection(name) + ", which has no such variable"
                : "section " + ShownSection(name) + " has no variable " + ShownVariable(paramName);
    store->RaiseOrNote(missing);
    return TSectionParam(*store, record, name, paramName, missing.at);
}

TSectionParam TSection::FindParam(std::string_view paramName) const {
    const size_t found =
        Missing() ? NoRecord : store->paramIndex.Find(store->text, record, paramName);
    return Found(paramName, found, nullptr);
}

TSectionParam TSection::FindParam(std::string_view paramName, const TSectionParam &askedBy) const {
    const size_t found =
        Missing() ? NoRecord : store->paramIndex.Find(store->text, record, paramName);
    return Found(paramName, found, &askedBy);
}

std::vector<TSectionParam> TSection::Params() const {
    if (Missing())
        return {};
    const std::string &text = store->text;
    const std::vector<size_t> &starts = store->sectionStarts;
    // The variables run from the header to the next section.
    const auto next = std::upper_bound(starts.begin(), starts.end(), record);
    const size_t end = next == starts.end() ? text.size() : *next;
    std::vector<TSectionParam> params;
    size_t at = After(text, record);
    // Called only to move `at` past the header's line and column, to the first variable.
    LocationAt(text, at);
    while (at < end) {
        params.push_back(TSectionParam(*store, record, at));
        at = After(text, at);
        LocationAt(text, at);
        // Reads the count byte, steps past it, then hops over that many values, which leaves `at`
        // on the next variable or at `end`.
        for (int v = static_cast<unsigned char>(text[at++]); v > 0; --v)
            at = After(text, at);
    }
    std::reverse(params.begin(), params.end());
    return params;
}

bool TSection::HasParam(std::string_view paramName) const {
    return !Missing() && store->paramIndex.Find(store->text, record, paramName) != NoRecord;
}

int TSection::ParamsInARow(std::string_view prefix) const {
    if (Missing())
        return 0;
    // Stops at the first gap: with node0, node1 and node3 the answer is 2.
    int n = 0;
    while (store->paramIndex.Find(store->text, record, std::string(prefix) + std::to_string(n)) !=
           NoRecord)
        ++n;
    return n;
}

// ---- TSectionStore --------------------------------------------------------

TSection TSectionStore::FindSection(std::string_view name) const {
    const size_t found = sectionIndex.Find(text, 0, name);
    if (found == NoRecord)
        RaiseOrNote({std::string(name), "", TScriptLocation(), TScriptLocation(),
                     Format(SectionNotFoundFormat, std::string(name).c_str()),
                     "the script has no section " + ShownSection(name)});
    return FoundSection(name, found, TScriptLocation());
}

TSection TSectionStore::FindSection(std::string_view name, const TSectionParam &askedBy) const {
    const size_t found = sectionIndex.Find(text, 0, name);
    if (found == NoRecord)
        RaiseOrNote({std::string(name), "", TScriptLocation(), askedBy.location,
                     Format(SectionNotFoundFormat, std::string(name).c_str()),
                     askedBy.Described() + " asks for section " + ShownSection(name) +
                         ", which the script does not have"});
    return FoundSection(name, found, askedBy.location);
}

TSection TSectionStore::FoundSection(std::string_view name, size_t found,
                                     TScriptLocation expectedAt) const {
    TSection section(*this, found);
    if (found == NoRecord) {
        section.name = name;
        section.location = expectedAt;
    } else {
        MarkRecord(found);
    }
    return section;
}

void TSectionStore::RaiseOrNote(TMissing entry) const {
    if (!checking)
        throw TError(entry.message, DetailLine(entry.at, entry.detailText));
    // A count, or the assembly and the check after it, may ask again. A
    // variable is the one of its section (by where that stands).
    std::string key = Folded(entry.section) + '\n' + Folded(entry.variable);
    if (!entry.variable.empty())
        key += '\n' + std::to_string(entry.sectionAt.line) + ':' +
               std::to_string(entry.sectionAt.column);
    // The set only tells whether the key is new; the vector keeps the order in which things were
    // asked for.
    if (missingKeys.insert(key).second)
        missing.push_back(std::move(entry));
}

std::string TSectionStore::DetailLine(TScriptLocation at, const std::string &detail) const {
    // The leading :: is needed, since inside the class the plain name finds this member and hides
    // the free function.
    return ::DetailLine(scriptName, at, detail);
}

bool TSectionStore::HasSection(std::string_view name) const {
    return sectionIndex.Find(text, 0, name) != NoRecord;
}

int TSectionStore::SectionsInARow(std::string_view prefix) const {
    int n = 0;
    while (HasSection(std::string(prefix) + std::to_string(n)))
        ++n;
    return n;
}

int TSectionStore::ParamsInARow(std::string_view section, std::string_view prefix) const {
    const size_t found = sectionIndex.Find(text, 0, section);
    // Builds the view straight from the offset instead of through FindSection, so nothing is
    // raised, noted or marked.
    return found == NoRecord ? 0 : TSection(*this, found).ParamsInARow(prefix);
}

void TSectionStore::StartCheck() {
    // Values added before this have no recorded place, and ValueLocation then falls back to their
    // statement.
    checking = true;
}

void TSectionStore::MarkRecord(size_t record, TRecordRead how) const {
    if (!checking)
        return;
    // Indexed by offset in the text, so it is grown to the text's size when a mark is made; bytes
    // that start no record stay Unread.
    if (readAt.size() < text.size())
        readAt.resize(text.size(), TRecordRead::Unread);
    // Relies on the enum's order: a record once Found is not lowered by a later PassedOver.
    readAt[record] = std::max(readAt[record], how);
}

void TSectionStore::MarkValue(size_t record, int index, TValueRead how) const {
    if (!checking || record == NoRecord)
        return;
    std::vector<TValueRead> &reads = valueReads[record];
    // The first mark on a variable makes one slot per stored value, taking the number from its
    // count byte.
    if (reads.empty()) {
        size_t at = After(text, record);
        LocationAt(text, at);
        reads.resize(static_cast<unsigned char>(text[at]), TValueRead::None);
    }
    TValueRead &read = reads[static_cast<size_t>(index)];
    // Relies on TValueRead running from weakest to strongest, so a Text read after a Whole one
    // changes nothing.
    read = std::max(read, how);
}

void TSectionStore::MarkRead(const TSection &section) const {
    if (section.Missing())
        return;
    // The header counts as Found, so Unread goes on to the section's variables, while those not
    // looked up are only PassedOver and are listed with that flag.
    MarkRecord(section.record);
    for (const TSectionParam &param : section.Params()) {
        MarkRecord(param.record, TRecordRead::PassedOver);
        MarkRead(param);
    }
}

void TSectionStore::MarkRead(const TSectionParam &param) const {
    if (param.Missing())
        return;
    // Text is the weakest real reading, so values already read as numbers keep that mark.
    for (int i = 0; i < param.count; ++i)
        MarkValue(param.record, i, TValueRead::Text);
}

std::vector<TMissing> TSectionStore::Missing() const {
    return missing;
}

std::vector<TReadParam> TSectionStore::ReadParams() const {
    std::vector<TReadParam> params;
    // The map is ordered by offset, which is file order. A variable gets its entry when one of its
    // values is first marked.
    for (const auto &[record, reads] : valueReads) {
        // The section is the one that starts last before the variable.
        const auto after = std::upper_bound(sectionStarts.begin(), sectionStarts.end(), record);
        // A variable is stored after its section's header, so there is at least one start before
        // it and `after - 1` is valid.
        params.push_back({TSectionParam(*this, *(after - 1), record), reads});
    }
    return params;
}

std::vector<TUnread> TSectionStore::Unread() const {
    // `readAt` may be shorter than the text, or empty when nothing was marked; records beyond its
    // end count as Unread.
    const auto read = [&](size_t record) {
        return record < readAt.size() ? readAt[record] : TRecordRead::Unread;
    };
    std::vector<TUnread> unread;
    for (const size_t start : sectionStarts) {
        const TSection section(*this, start);
        if (read(start) != TRecordRead::Found) {
            TUnread entry{section.name, "", section.location, section.location, std::nullopt};
            // The index gives the last section of a name. With two [Camera] sections, the first is
            // listed as hidden by the second, while the second gets no `hiddenBy`.
            const size_t newest = sectionIndex.Find(text, 0, section.name);
            if (newest != start)
                entry.hiddenBy = TSection(*this, newest).location;
            unread.push_back(entry);
            continue;
        }
        std::vector<TSectionParam> params = section.Params();
        std::reverse(params.begin(), params.end()); // into file order
        for (const TSectionParam &param : params) {
            if (read(param.record) == TRecordRead::Found)
                continue;
            TUnread entry{section.name, param.name, param.location, section.location, std::nullopt};
            entry.passedOver = read(param.record) == TRecordRead::PassedOver;
            // The same test within this section: its start is the group, so a variable of the same
            // name in another section does not hide this one.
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
    // The word must already be cut to fewer than 256 bytes: its length goes into a single byte,
    // and each walk through the text depends on it.
    text.push_back(static_cast<char>(word.size()));
    text += word;
}

void TSectionStore::AppendLocation(TScriptLocation at) {
    for (uint64_t number : {at.line, at.column}) {
        // Numbers below 128 take one byte. 300 leaves 44 with the top bit set, 0xAC, and then 300
        // >> 7 = 2 as the last byte.
        for (; number >= 0x80; number >>= 7)
            text.push_back(static_cast<char>((number & 0x7f) | 0x80));
        text.push_back(static_cast<char>(number));
    }
}

void TSectionStore::AddSection(const std::string &name, TScriptLocation at) {
    sectionStarts.push_back(text.size());
    AppendWord(name);
    AppendLocation(at);
    // Comes after the name is written, because the index is handed only the text and an offset.
    sectionIndex.Put(text, 0, sectionStarts.back());
}

void TSectionStore::AddParam(const std::string &name, TScriptLocation at) {
    const size_t record = text.size();
    AppendWord(name);
    AppendLocation(at);
    // Kept as an offset, not a pointer, since adding values may move the buffer.
    countAt = text.size();
    text.push_back(0);
    // Needs an earlier AddSection, whose start is the variable's group in the index.
    paramIndex.Put(text, sectionStarts.back(), record);
}

void TSectionStore::AddValue(const std::string &value, TScriptLocation at) {
    // Returns before anything is written, so the count, the stored values and their places stay in
    // step; the 101st value leaves no trace.
    if (static_cast<unsigned char>(text[countAt]) >= MaxValues)
        return;
    ++text[countAt];
    // Must run before AppendWord, while the text's size is still the offset of this value's length
    // byte, which ValueLocation searches for.
    if (checking)
        valueAt.push_back({text.size(), at});
    AppendWord(value);
}

void TSectionStore::SetScriptName(const std::string &name) {
    scriptName = name;
}

bool TSectionStore::HasSections() const {
    return !sectionStarts.empty();
}

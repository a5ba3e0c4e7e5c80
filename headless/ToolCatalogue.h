#pragma once

#include "headless/HeadlessSession.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace cv::headless {

// The console program's fixed description of the tools that AI agents (over MCP) and
// run scripts call, and of the named sets of keys that nested argument objects take.
// It is the one source of "tools/list", the input schemas, the key checks every call and
// nested object passes, the batch tool's admission rule, the handlers' "action" lists,
// the vocabulary text, and of the handler that answers each tool: a call is dispatched
// from its tool's row, so a tool cannot be listed without being answered.
//
// Both tables are built on first use (thread-safe static initialisation) and never
// change afterwards; the references and pointers handed out stay valid until the
// process exits. All users run on the main thread.

// How a key's handler reads its value, and so how the check before the handler judges it.
enum class ArgReading : int {
    // As its one JSON type through ArgReader, with the row's bounds and words: a value of
    // another type (null included), outside the bounds or none of the words is refused in
    // ArgReader's words. The default of the string, integer, number and boolean keys.
    Typed = 0,
    // As text, or as a reference by id or name: the handler looks the value up, and words
    // what it does not find. A value of a type the row does not declare, null included, is
    // refused before the call ("must be a string.", "must be a whole number or a string."):
    // read as empty it would stand for not given (a tool's default action, an item looked
    // up by an empty name).
    Text = 1,
    // By its tool's own reader (times, ranges, channels, references, lists, objects), which
    // words every refusal. The default of the other keys.
    Own = 2,
};

// One argument key of a tool. Units and defaults live only in the description, in words;
// the words a key takes are listed in `choices` and the fixed bounds of a number in
// `minimum` / `maximum`. The row is the only statement of a bound and of which actions read
// the key: the schema publishes the bounds, the check before a call holds the keys an action
// reads to them and ignores the others, the handler gets only the keys its action reads, and
// the handlers' ArgReader reads the same row, adding only the bounds that depend on the item
// (a band up to the file's Nyquist frequency).
struct ToolParam {
    QString name;        // the key in the arguments object, such as "file"
    QString type;        // JSON type names, several joined by '|' ("array|string")
    bool required = false; // refused unless present and not null
    QString description; // one line for the agent
    QStringList choices; // the words the key takes (of an "array" type: its elements); empty for any
    std::optional<double> minimum{}; // the smallest number taken
    std::optional<double> maximum{}; // the largest number taken
    QString group;       // the option group that describes the object (of an "array": its elements)
    ArgReading reading = ArgReading::Typed;
    QStringList readBy{}; // the actions (edit: operations) that read the key; empty: every action
    // The key is read only when the text of `whenKey` is one of `whenWords` (in any letter
    // case); an empty `whenKey`: whatever the other keys say.
    QString whenKey{};
    QStringList whenWords{};
    // The key's handler refuses it absent or null ("%1 needs \"%2\".", ArgReader::require)
    // before it reads its value: in the actions of `neededBy`, or in every action that reads
    // it when that is empty.
    bool needed = false;
    QStringList neededBy{};
    bool exactWords = false; // the choices compare case-sensitively (they take any letter case otherwise)
    // The words of the key's own refusal of a value that is none of its choices (a whole
    // number of an integer key's set within its bounds), "%1" standing for the place and "%2"
    // for the number given; empty: ArgReader's "must be one of". A number outside the bounds
    // gets ArgReader's range unless `refusesEveryValue`.
    QString refusal{};
    bool refusesEveryValue = false;

    ToolParam() = default;
    // The description comes before the flag here, unlike in the record.
    ToolParam(const QString &name, const QString &type, const QString &description, bool required,
              const QStringList &choices = {});

    // This key taking numbers from `low` to `high`, both included. "{range}" in the
    // description becomes "low..high", so that the words cannot leave the bound behind.
    ToolParam within(double low, double high) const;
    // This key taking numbers from `low` up.
    ToolParam atLeast(double low) const;
    // This key's object (or each element of its list) described by the option group `name`.
    ToolParam of(const QString &name) const;
    // This key read only by these actions.
    ToolParam readIn(const QStringList &actions) const;
    // This key read only when `key` holds one of `words`.
    ToolParam readWhen(const QString &key, const QStringList &words) const;
    // This key needed by these actions (none named: every action that reads it).
    ToolParam neededIn(const QStringList &actions = {}) const;
    // This key read as text or as a reference, or by its tool's own reader.
    ToolParam asText() const;
    ToolParam ownReading() const;
    // This key's choices compared exactly, and refused with `words` when none is given.
    ToolParam exactly() const;
    ToolParam refusing(const QString &words) const;
    // This key refused with `words` whatever whole number it does not take, within its bounds
    // or not; "{low}" and "{high}" in the words become its bounds, set before.
    ToolParam refusingEvery(const QString &words) const;

    // Whether the chosen `action` reads the key (an empty action: a tool without actions).
    bool isReadBy(const QString &action) const;
    // Whether the chosen `action` needs the key (an empty action: a tool without actions).
    bool isNeededBy(const QString &action) const;
    // The smallest and largest number the key takes: its bounds, or those of an integer
    // key's choices.
    std::optional<double> lowest() const;
    std::optional<double> highest() const;
};

// Keys that some actions refuse whenever they are given, whatever their value, before
// anything of the call is read.
struct MisplacedKeys {
    QStringList keys;
    QStringList actions; // the actions that refuse them
    QString message;     // "%1" stands for the chosen action
};

// Whether a tool writes files on disk. Sometimes: only some actions or options do
// (a picture's "output_path", markers "export_ranges", saving or deleting favorites,
// presets and templates); the handler refuses those inside a batch itself.
enum class FileWrites : int { Never = 0, Sometimes = 1, Always = 2 };

// The member of the headless session that answers a tool's calls, once the catalogue
// check has passed; the picture tools have a PictureHandler instead.
using ToolHandler = std::function<HeadlessSession::Result(HeadlessSession &, const QJsonObject &)>;
using PictureHandler = std::function<HeadlessSession::PictureResult(HeadlessSession &, const QJsonObject &)>;
// The place a handler names in its messages about `key` of a call ("edit gain" for the
// edit tool's "gain_db" with "op": "gain"), so that the catalogue check's refusal of a
// value reads as the handler's own would.
using PlaceText = QString (*)(const QJsonObject &args, const QString &key);

struct ToolSpec {
    QString name{};              // lower case with underscores, unique
    QString description{};       // the text shown to agents
    QList<ToolParam> params{};   // the tool's own keys, in order
    QStringList groups{};        // option groups whose keys the tool also accepts ("export")
    QStringList groupsReadBy{};  // the actions that read the groups' keys; empty: every action
    // A key without which the groups' keys are not read (save: "path"): they reach the
    // handler unjudged, which refuses them in its own words. Empty: none.
    QString groupsNeed{};
    bool batchable = false;      // may stand in a batch, unless fileWrites is Always
    FileWrites fileWrites = FileWrites::Never;
    QStringList actions{};       // accepted "action" values (edit: "op"), in order; empty without one
    ToolHandler handler{};      // answers the call; empty for a picture tool
    PictureHandler picture{};   // draws the picture of a picture tool
    PlaceText place = nullptr;       // null: the handler names the tool itself
    QList<MisplacedKeys> misplaced{}; // keys that actions refuse by their presence

    // The own parameter names in order, then every key of each group in full.
    QStringList acceptedKeys() const;
    // The names of the required parameters, in parameter order.
    QStringList requiredParams() const;
    // Batch admission: batchable and not always writing files.
    bool admittedInBatch() const;
    // Whether `value` is one of `actions`, compared case-sensitively.
    bool hasAction(const QString &value) const;
    // The place the handler names in a message about `key` of the call.
    QString placeOf(const QJsonObject &args, const QString &key) const;
};

// A named set of keys describing a nested argument object (one rack effect, a marker,
// a send, one call of a batch ...) or the export options several tools share. Its keys
// are described as a tool's own keys are.
struct OptionGroup {
    QString name;        // unique
    QString description; // what the group describes and where it is used
    QStringList includes; // groups whose keys this group also accepts (no cycles)
    QList<ToolParam> fields; // own keys, in order; none of them required
};

// The 45 tools in catalogue order: the order of "tools/list", of the vocabulary text
// and of every list of tool names in messages.
const QList<ToolSpec> &toolCatalogue();
// A fresh copy of the tool table; toolCatalogue() keeps the first one built.
QList<ToolSpec> buildToolCatalogue();
// The tool named exactly `name` (case-sensitive); null when there is none.
const ToolSpec *findTool(const QString &name);

// The twelve option groups, in the order of the vocabulary text's OBJECTS section.
const QList<OptionGroup> &optionGroups();
QList<OptionGroup> buildOptionGroups();
// The group named exactly `name`; null when there is none.
const OptionGroup *findGroup(const QString &name);
// Every key an object of the group accepts: its own keys in order, then the keys of
// each included group that are not listed yet. Empty for an unknown name.
QStringList groupKeys(const QString &group);

// The row of `key` among the tool's own keys, then among its groups' keys; null when the
// tool takes no such key.
const ToolParam *findParam(const ToolSpec &tool, QStringView key);
// The row of `key` among the group's own keys, then among its included groups' keys;
// null when there is none.
const ToolParam *findField(const OptionGroup &group, QStringView key);

// The names of the tools a batch admits, in catalogue order (for the batch tool's
// refusal message).
QStringList batchToolNames();

} // namespace cv::headless

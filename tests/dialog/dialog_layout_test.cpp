// The Windows resource script's dialog template against the dialog's table
// (app/dialog/dialog_layout.h): Windows reads the script, the Qt window and the
// console program read the table, so a control moved, renamed, restyled or enabled in one of
// them only must fail here. The script is read as text from the source tree,
// before the build fills in its version and paths, which the template does not
// use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialog/dialog_layout.h"
#include "descriptor/string_util.h"
#include "tests/support/files.h"

namespace qx17 {

void PrintTo(const DialogUnitRect& rect, std::ostream* out)
{
    *out << "{" << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height << "}";
}

void PrintTo(const ControlLayout& layout, std::ostream* out)
{
    *out << layout.name;
}

namespace {

using test::ReadSourceFile;

// The #defines of the script's header: each ID's name and value.
std::map<std::string, int> ReadDefines(const std::string& header)
{
    std::map<std::string, int> defines;
    const std::regex define(R"([ \t]*#[ \t]*define[ \t]+(\w+)[ \t]+(\d+)[ \t\r]*)");
    std::istringstream lines(header);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, define))
            defines[match[1]] = std::stoi(match[2]);
    }
    return defines;
}

struct Token {
    enum Kind { Word, String, Punct } kind;
    std::string text;
};

// Words, quoted strings and single punctuation marks, without comments and
// preprocessor lines.
std::vector<Token> Tokenize(const std::string& script)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    bool lineStart = true;
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    while (i < script.size()) {
        const char c = script[i];
        if (c == '\n') {
            lineStart = true;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++i;
        } else if (script.compare(i, 2, "//") == 0 || (lineStart && c == '#')) {
            i = script.find('\n', i);
            i = i == std::string::npos ? script.size() : i;
        } else if (script.compare(i, 2, "/*") == 0) {
            i = script.find("*/", i + 2);
            i = i == std::string::npos ? script.size() : i + 2;
        } else if (c == '"') {
            // A quote inside a string is written twice.
            std::string text;
            for (++i; i < script.size(); ++i) {
                if (script[i] == '"') {
                    if (i + 1 < script.size() && script[i + 1] == '"') {
                        text += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += script[i];
            }
            tokens.push_back({Token::String, text});
            lineStart = false;
        } else if (isWordChar(c)) {
            const std::size_t start = i;
            while (i < script.size() && isWordChar(script[i]))
                ++i;
            tokens.push_back({Token::Word, script.substr(start, i - start)});
            lineStart = false;
        } else {
            tokens.push_back({Token::Punct, std::string(1, c)});
            ++i;
            lineStart = false;
        }
    }
    return tokens;
}

using Field = std::vector<Token>;
using StyleSet = std::set<std::string>;

// Style names joined by "|", each name or "NOT name".
StyleSet StyleNames(const Field& field)
{
    StyleSet names;
    std::string pending;
    for (const Token& token : field) {
        if (token.kind == Token::Punct && token.text == "|") {
            names.insert(pending);
            pending.clear();
        } else {
            pending += (pending.empty() ? "" : " ") + token.text;
        }
    }
    if (!pending.empty())
        names.insert(pending);
    return names;
}

std::optional<int> Number(const Field& field)
{
    if (field.size() != 1 || field[0].kind != Token::Word ||
        !std::all_of(field[0].text.begin(), field[0].text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(field[0].text);
}

std::optional<std::string> Single(const Field& field, Token::Kind kind)
{
    if (field.size() != 1 || field[0].kind != kind)
        return std::nullopt;
    return field[0].text;
}

struct TemplateControl {
    std::string text;
    std::string idName;
    std::string className;
    StyleSet style;
    DialogUnitRect rect;
    StyleSet exStyle;
};

struct DialogTemplate {
    std::string idName;
    DialogUnitRect rect;
    std::string caption;
    std::optional<int> fontPoints;
    std::string fontFace;
    std::vector<TemplateControl> controls;
    std::vector<std::string> errors; // what the reader could not take in
};

// Reads the one DIALOGEX template of the script: its header statements and
// its CONTROL statements. Anything else inside it is an error, as this test
// could not compare it.
DialogTemplate ReadDialogTemplate(const std::vector<Token>& tokens)
{
    DialogTemplate result;
    std::size_t i = 0;
    while (i + 1 < tokens.size() && !(tokens[i + 1].kind == Token::Word && tokens[i + 1].text == "DIALOGEX"))
        ++i;
    if (i + 1 >= tokens.size()) {
        result.errors.push_back("no DIALOGEX template");
        return result;
    }
    result.idName = tokens[i].text;
    i += 2;

    // Comma-separated fields from i up to the next statement: a word that
    // follows a finished field.
    auto readFields = [&tokens, &i] {
        std::vector<Field> fields(1);
        while (i < tokens.size()) {
            const Token& token = tokens[i];
            const bool fieldOpen = fields.back().empty() || fields.back().back().kind == Token::Punct ||
                                   fields.back().back().text == "NOT";
            if (token.kind == Token::Punct && token.text == ",") {
                fields.emplace_back();
            } else if (token.kind == Token::Word && !fieldOpen) {
                break;
            } else {
                fields.back().push_back(token);
            }
            ++i;
        }
        return fields;
    };

    const std::vector<Field> position = readFields();
    if (position.size() == 4 && Number(position[0]) && Number(position[1]) && Number(position[2]) &&
        Number(position[3]))
        result.rect = {*Number(position[0]), *Number(position[1]), *Number(position[2]), *Number(position[3])};
    else
        result.errors.push_back("DIALOGEX without x, y, width, height");

    while (i < tokens.size() && tokens[i].text != "BEGIN") {
        const std::string keyword = tokens[i++].text;
        const std::vector<Field> fields = readFields();
        if (keyword == "CAPTION" && fields.size() == 1 && Single(fields[0], Token::String)) {
            result.caption = *Single(fields[0], Token::String);
        } else if (keyword == "FONT" && fields.size() >= 2 && Single(fields[1], Token::String)) {
            result.fontPoints = Number(fields[0]);
            result.fontFace = *Single(fields[1], Token::String);
        } else if (keyword != "STYLE" && keyword != "EXSTYLE") {
            result.errors.push_back("unexpected template statement " + keyword);
        }
    }
    if (i == tokens.size()) {
        result.errors.push_back("no BEGIN");
        return result;
    }
    ++i;
    while (i < tokens.size() && tokens[i].text != "END") {
        const std::string keyword = tokens[i++].text;
        const std::vector<Field> fields = readFields();
        if (keyword != "CONTROL") {
            result.errors.push_back("a " + keyword + " statement; the template writes every control as CONTROL");
            continue;
        }
        if (fields.size() < 8 || fields.size() > 10 || !Single(fields[0], Token::String) ||
            !Single(fields[1], Token::Word) || !Single(fields[2], Token::String) || !Number(fields[4]) ||
            !Number(fields[5]) || !Number(fields[6]) || !Number(fields[7])) {
            result.errors.push_back("a CONTROL statement that is not text, id, class, style, x, y, width, height "
                                    "[, extended style]");
            continue;
        }
        TemplateControl control;
        control.text = *Single(fields[0], Token::String);
        control.idName = *Single(fields[1], Token::Word);
        control.className = *Single(fields[2], Token::String);
        control.style = StyleNames(fields[3]);
        control.rect = {*Number(fields[4]), *Number(fields[5]), *Number(fields[6]), *Number(fields[7])};
        if (fields.size() >= 9)
            control.exStyle = StyleNames(fields[8]);
        result.controls.push_back(control);
    }
    if (i == tokens.size())
        result.errors.push_back("no END");
    return result;
}

const DialogTemplate& ScriptTemplate()
{
    static const DialogTemplate read = ReadDialogTemplate(Tokenize(ReadSourceFile("app/win32/qx17-updater.rc.in")));
    return read;
}

const std::map<std::string, int>& ScriptIds()
{
    static const std::map<std::string, int> read = ReadDefines(ReadSourceFile("app/win32/resource.h"));
    return read;
}

std::optional<int> IdValue(const std::string& name)
{
    const auto found = ScriptIds().find(name);
    return found == ScriptIds().end() ? std::nullopt : std::optional<int>(found->second);
}

// Window class names are compared as Windows compares them, whatever the case.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

std::string ClassName(ControlKind kind)
{
    switch (kind) {
    case ControlKind::ListBox:
        return "ListBox";
    case ControlKind::PushButton:
        return "Button";
    case ControlKind::ProgressBar:
        return "msctls_progress32";
    case ControlKind::Static:
        return "Static";
    }
    return "?";
}

// The template's style names for a control of the table. A fact that has no
// style of that name for the control's kind is a fault of the table.
struct StyleName {
    bool ControlStyle::*fact;
    const char* name;
    std::optional<ControlKind> onlyFor;
};

constexpr StyleName kStyleNames[] = {
    {&ControlStyle::tabStop, "WS_TABSTOP", std::nullopt},
    {&ControlStyle::group, "WS_GROUP", std::nullopt},
    {&ControlStyle::border, "WS_BORDER", std::nullopt},
    {&ControlStyle::verticalScroll, "WS_VSCROLL", std::nullopt},
    {&ControlStyle::horizontalScroll, "WS_HSCROLL", std::nullopt},
    {&ControlStyle::notify, "LBS_NOTIFY", ControlKind::ListBox},
    {&ControlStyle::noIntegralHeight, "LBS_NOINTEGRALHEIGHT", ControlKind::ListBox},
    {&ControlStyle::centreText, "SS_CENTER", ControlKind::Static},
    {&ControlStyle::centreVertically, "SS_CENTERIMAGE", ControlKind::Static},
};

StyleSet ExpectedStyle(const ControlLayout& layout)
{
    StyleSet names;
    if (layout.kind == ControlKind::PushButton)
        names.insert("BS_PUSHBUTTON");
    for (const StyleName& style : kStyleNames) {
        if (!(layout.style.*style.fact))
            continue;
        EXPECT_TRUE(!style.onlyFor || *style.onlyFor == layout.kind) << style.name << " on a " << ClassName(layout.kind);
        names.insert(style.name);
    }
    if (!layout.enabled)
        names.insert("WS_DISABLED");
    // A control of a template is visible unless it says otherwise.
    if (!layout.visible)
        names.insert("NOT WS_VISIBLE");
    return names;
}

StyleSet ExpectedExStyle(const ControlLayout& layout)
{
    return layout.style.staticEdge ? StyleSet{"WS_EX_STATICEDGE"} : StyleSet{};
}

TEST(DialogTemplate, IsReadWhole)
{
    EXPECT_EQ(ScriptTemplate().errors, std::vector<std::string>{});
}

TEST(DialogTemplate, HasTheTablesIdSizeCaptionAndFont)
{
    const DialogTemplate& script = ScriptTemplate();
    EXPECT_EQ(IdValue(script.idName), kMainDialog.templateId) << script.idName;
    EXPECT_EQ(script.rect, (DialogUnitRect{0, 0, kMainDialog.width, kMainDialog.height}));
    EXPECT_EQ(script.caption, WideToUtf8(std::wstring(kMainDialog.caption)));
    EXPECT_EQ(script.fontPoints, kMainDialog.fontPoints);
    EXPECT_EQ(script.fontFace, WideToUtf8(std::wstring(kMainDialog.fontFace)));
}

TEST(DialogTemplate, HasTheTablesControlsInItsOrder)
{
    std::vector<std::string> tableOrder;
    for (const ControlLayout& layout : kMainDialogControls)
        tableOrder.push_back("QX17_" + std::string(layout.name));
    std::vector<std::string> scriptOrder;
    for (const TemplateControl& control : ScriptTemplate().controls)
        scriptOrder.push_back(control.idName);
    EXPECT_EQ(scriptOrder, tableOrder);
}

class DialogTemplateControl : public ::testing::TestWithParam<ControlLayout> {};

TEST_P(DialogTemplateControl, MatchesTheTable)
{
    const ControlLayout& layout = GetParam();
    const std::string idName = "QX17_" + std::string(layout.name);
    EXPECT_EQ(IdValue(idName), static_cast<int>(layout.id)) << idName << " in app/win32/resource.h";
    const auto& controls = ScriptTemplate().controls;
    const auto found = std::find_if(controls.begin(), controls.end(),
                                    [&idName](const TemplateControl& control) { return control.idName == idName; });
    ASSERT_NE(found, controls.end()) << "no control " << idName << " in the template";
    EXPECT_EQ(Lower(found->className), Lower(ClassName(layout.kind)));
    EXPECT_EQ(found->text, WideToUtf8(std::wstring(layout.text)));
    EXPECT_EQ(found->rect, layout.rect);
    EXPECT_EQ(found->style, ExpectedStyle(layout));
    EXPECT_EQ(found->exStyle, ExpectedExStyle(layout));
}

INSTANTIATE_TEST_SUITE_P(Table, DialogTemplateControl, ::testing::ValuesIn(kMainDialogControls),
                         [](const ::testing::TestParamInfo<ControlLayout>& tested) {
                             return std::string(tested.param.name);
                         });

} // namespace
} // namespace qx17

// The resource script reader: the dialog templates of the plug-in's .rc text
// (DIALOGEX with STYLE, EXSTYLE, CAPTION, FONT, LANGUAGE and CONTROL lines),
// the #define lines of its header, and the Windows constants sim declares.
// Anything else is refused with a line number. Every loop consumes input and
// every recursion is depth-limited, so a malformed text ends in an error.
#include "user_internal.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace sim::detail {
extern const char kResourceScriptText[];
extern const char kResourceHeaderText[];
}  // namespace sim::detail

namespace {

constexpr size_t kMaxText = 1u << 20;
constexpr size_t kMaxString = 4096;
constexpr int kMaxDepth = 32;
constexpr size_t kMaxControls = 4096;
constexpr size_t kMaxDialogs = 1024;

#define SIM_CONSTANT(name) {#name, static_cast<long long>(name)}
const std::map<std::string, long long>& Constants() {
    static const std::map<std::string, long long> constants = {
        SIM_CONSTANT(WS_OVERLAPPED), SIM_CONSTANT(WS_POPUP), SIM_CONSTANT(WS_CHILD), SIM_CONSTANT(WS_MINIMIZE),
        SIM_CONSTANT(WS_VISIBLE), SIM_CONSTANT(WS_DISABLED), SIM_CONSTANT(WS_CLIPSIBLINGS),
        SIM_CONSTANT(WS_CLIPCHILDREN), SIM_CONSTANT(WS_MAXIMIZE), SIM_CONSTANT(WS_CAPTION), SIM_CONSTANT(WS_BORDER),
        SIM_CONSTANT(WS_DLGFRAME), SIM_CONSTANT(WS_VSCROLL), SIM_CONSTANT(WS_HSCROLL), SIM_CONSTANT(WS_SYSMENU),
        SIM_CONSTANT(WS_THICKFRAME), SIM_CONSTANT(WS_GROUP), SIM_CONSTANT(WS_TABSTOP), SIM_CONSTANT(WS_MINIMIZEBOX),
        SIM_CONSTANT(WS_MAXIMIZEBOX), SIM_CONSTANT(WS_TILED), SIM_CONSTANT(WS_ICONIC), SIM_CONSTANT(WS_SIZEBOX),
        SIM_CONSTANT(WS_CHILDWINDOW), SIM_CONSTANT(WS_OVERLAPPEDWINDOW), SIM_CONSTANT(WS_POPUPWINDOW),
        SIM_CONSTANT(WS_EX_DLGMODALFRAME), SIM_CONSTANT(WS_EX_NOPARENTNOTIFY), SIM_CONSTANT(WS_EX_TOPMOST),
        SIM_CONSTANT(WS_EX_ACCEPTFILES), SIM_CONSTANT(WS_EX_TRANSPARENT), SIM_CONSTANT(WS_EX_MDICHILD),
        SIM_CONSTANT(WS_EX_TOOLWINDOW), SIM_CONSTANT(WS_EX_WINDOWEDGE), SIM_CONSTANT(WS_EX_CLIENTEDGE),
        SIM_CONSTANT(WS_EX_CONTEXTHELP), SIM_CONSTANT(WS_EX_RIGHT), SIM_CONSTANT(WS_EX_LEFT),
        SIM_CONSTANT(WS_EX_RTLREADING), SIM_CONSTANT(WS_EX_LTRREADING), SIM_CONSTANT(WS_EX_LEFTSCROLLBAR),
        SIM_CONSTANT(WS_EX_CONTROLPARENT), SIM_CONSTANT(WS_EX_STATICEDGE), SIM_CONSTANT(WS_EX_APPWINDOW),
        SIM_CONSTANT(WS_EX_LAYERED), SIM_CONSTANT(WS_EX_NOACTIVATE),
        SIM_CONSTANT(DS_ABSALIGN), SIM_CONSTANT(DS_SYSMODAL), SIM_CONSTANT(DS_3DLOOK), SIM_CONSTANT(DS_FIXEDSYS),
        SIM_CONSTANT(DS_NOFAILCREATE), SIM_CONSTANT(DS_LOCALEDIT), SIM_CONSTANT(DS_SETFONT),
        SIM_CONSTANT(DS_MODALFRAME), SIM_CONSTANT(DS_NOIDLEMSG), SIM_CONSTANT(DS_SETFOREGROUND),
        SIM_CONSTANT(DS_CONTROL), SIM_CONSTANT(DS_CENTER), SIM_CONSTANT(DS_CENTERMOUSE),
        SIM_CONSTANT(DS_CONTEXTHELP), SIM_CONSTANT(DS_SHELLFONT),
        SIM_CONSTANT(BS_PUSHBUTTON), SIM_CONSTANT(BS_DEFPUSHBUTTON), SIM_CONSTANT(BS_CHECKBOX),
        SIM_CONSTANT(BS_AUTOCHECKBOX), SIM_CONSTANT(BS_RADIOBUTTON), SIM_CONSTANT(BS_3STATE),
        SIM_CONSTANT(BS_AUTO3STATE), SIM_CONSTANT(BS_GROUPBOX), SIM_CONSTANT(BS_USERBUTTON),
        SIM_CONSTANT(BS_AUTORADIOBUTTON), SIM_CONSTANT(BS_PUSHBOX), SIM_CONSTANT(BS_OWNERDRAW),
        SIM_CONSTANT(BS_TYPEMASK), SIM_CONSTANT(BS_LEFTTEXT), SIM_CONSTANT(BS_TEXT), SIM_CONSTANT(BS_LEFT),
        SIM_CONSTANT(BS_RIGHT), SIM_CONSTANT(BS_CENTER), SIM_CONSTANT(BS_TOP), SIM_CONSTANT(BS_BOTTOM),
        SIM_CONSTANT(BS_VCENTER), SIM_CONSTANT(BS_MULTILINE), SIM_CONSTANT(BS_NOTIFY), SIM_CONSTANT(BS_FLAT),
        SIM_CONSTANT(SS_LEFT), SIM_CONSTANT(SS_CENTER), SIM_CONSTANT(SS_RIGHT), SIM_CONSTANT(SS_ICON),
        SIM_CONSTANT(SS_BLACKRECT), SIM_CONSTANT(SS_ETCHEDHORZ), SIM_CONSTANT(SS_SIMPLE),
        SIM_CONSTANT(SS_LEFTNOWORDWRAP), SIM_CONSTANT(SS_NOPREFIX), SIM_CONSTANT(SS_NOTIFY),
        SIM_CONSTANT(SS_SUNKEN),
        SIM_CONSTANT(LBS_NOTIFY), SIM_CONSTANT(LBS_SORT), SIM_CONSTANT(LBS_NOREDRAW), SIM_CONSTANT(LBS_MULTIPLESEL),
        SIM_CONSTANT(LBS_OWNERDRAWFIXED), SIM_CONSTANT(LBS_OWNERDRAWVARIABLE), SIM_CONSTANT(LBS_HASSTRINGS),
        SIM_CONSTANT(LBS_USETABSTOPS), SIM_CONSTANT(LBS_NOINTEGRALHEIGHT), SIM_CONSTANT(LBS_MULTICOLUMN),
        SIM_CONSTANT(LBS_WANTKEYBOARDINPUT), SIM_CONSTANT(LBS_EXTENDEDSEL), SIM_CONSTANT(LBS_DISABLENOSCROLL),
        SIM_CONSTANT(LBS_NODATA), SIM_CONSTANT(LBS_NOSEL), SIM_CONSTANT(LBS_STANDARD),
        SIM_CONSTANT(TBS_AUTOTICKS), SIM_CONSTANT(TBS_VERT), SIM_CONSTANT(TBS_HORZ), SIM_CONSTANT(TBS_TOP),
        SIM_CONSTANT(TBS_BOTTOM), SIM_CONSTANT(TBS_LEFT), SIM_CONSTANT(TBS_RIGHT), SIM_CONSTANT(TBS_BOTH),
        SIM_CONSTANT(TBS_NOTICKS), SIM_CONSTANT(TBS_ENABLESELRANGE), SIM_CONSTANT(TBS_FIXEDLENGTH),
        SIM_CONSTANT(TBS_NOTHUMB), SIM_CONSTANT(TBS_TOOLTIPS),
        SIM_CONSTANT(TTS_ALWAYSTIP), SIM_CONSTANT(TTS_NOPREFIX), SIM_CONSTANT(TTS_NOANIMATE),
        SIM_CONSTANT(TTS_NOFADE), SIM_CONSTANT(TTS_BALLOON),
        SIM_CONSTANT(IDOK), SIM_CONSTANT(IDCANCEL), SIM_CONSTANT(IDABORT), SIM_CONSTANT(IDRETRY),
        SIM_CONSTANT(IDIGNORE), SIM_CONSTANT(IDYES), SIM_CONSTANT(IDNO),
        SIM_CONSTANT(LANG_NEUTRAL), SIM_CONSTANT(LANG_ENGLISH), SIM_CONSTANT(SUBLANG_NEUTRAL),
        SIM_CONSTANT(SUBLANG_DEFAULT), SIM_CONSTANT(SUBLANG_ENGLISH_US), SIM_CONSTANT(SUBLANG_ENGLISH_UK),
    };
    return constants;
}
#undef SIM_CONSTANT

bool SameKeyword(const std::string& text, const char* keyword) {
    if (text.size() != std::strlen(keyword)) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != keyword[i]) return false;
    }
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct ParseError {
    std::string message;
};

struct Token {
    enum Kind { End, Name, Number, String, Punct } kind = End;
    std::string text;  // the name, the string's contents or the punctuation
    long long value = 0;
    int line = 0;
};

// Splits one text into tokens. Preprocessor lines are handed to `directive`.
class Lexer {
public:
    Lexer(const std::string& text, const char* where) : text_(text), where_(where) {}

    template <class Directive>
    Token Next(Directive&& directive) {
        for (;;) {
            SkipSpaceAndComments();
            if (pos_ >= text_.size()) return Make(Token::End, "");
            if (text_[pos_] == '#' && AtLineStart()) {
                const int line = line_;
                std::string rest = RestOfLine();
                directive(rest, line);
                continue;
            }
            break;
        }
        const char c = text_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const size_t start = pos_;
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
                ++pos_;
            }
            return Make(Token::Name, text_.substr(start, pos_ - start));
        }
        if (std::isdigit(static_cast<unsigned char>(c))) return LexNumber();
        if (c == '"') return LexString();
        if (std::strchr(",|()-+~{}", c) != nullptr) {
            ++pos_;
            return Make(Token::Punct, std::string(1, c));
        }
        Fail(std::string("unexpected character '") + Printable(c) + "'");
    }

    // `where_` prefixes the line number ("", "header "); none for a lexer of
    // one #define value, whose caller adds the position.
    [[noreturn]] void Fail(const std::string& message) const {
        if (where_ == nullptr) throw ParseError{message};
        throw ParseError{std::string(where_) + "line " + std::to_string(line_) + ": " + message};
    }

private:
    static std::string Printable(char c) {
        if (std::isprint(static_cast<unsigned char>(c))) return std::string(1, c);
        char hex[8];
        std::snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        return hex;
    }
    Token Make(Token::Kind kind, std::string text, long long value = 0) const {
        Token token;
        token.kind = kind;
        token.text = std::move(text);
        token.value = value;
        token.line = line_;
        return token;
    }
    bool AtLineStart() const {
        for (size_t i = pos_; i > 0; --i) {
            const char c = text_[i - 1];
            if (c == '\n') return true;
            if (c != ' ' && c != '\t' && c != '\r') return false;
        }
        return true;
    }
    std::string RestOfLine() {
        const size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
        return text_.substr(start, pos_ - start);
    }
    void SkipSpaceAndComments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (text_.compare(pos_, 2, "//") == 0) {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else if (text_.compare(pos_, 2, "/*") == 0) {
                const int opened = line_;
                pos_ += 2;
                for (;;) {
                    if (pos_ >= text_.size()) {
                        line_ = opened;
                        Fail("comment is not closed");
                    }
                    if (text_.compare(pos_, 2, "*/") == 0) {
                        pos_ += 2;
                        break;
                    }
                    if (text_[pos_] == '\n') ++line_;
                    ++pos_;
                }
            } else {
                return;
            }
        }
    }
    Token LexNumber() {
        const size_t start = pos_;
        unsigned base = 10;
        if (text_.compare(pos_, 2, "0x") == 0 || text_.compare(pos_, 2, "0X") == 0) {
            base = 16;
            pos_ += 2;
        }
        unsigned long long value = 0;
        size_t digits = 0;
        while (pos_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_]))) {
            const char c = text_[pos_];
            unsigned digit;
            if (std::isdigit(static_cast<unsigned char>(c))) {
                digit = static_cast<unsigned>(c - '0');
            } else {
                digit = static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
            }
            if (digit >= base) break;
            value = value * base + digit;
            if (value > 0xFFFFFFFFull) Fail("number " + text_.substr(start, pos_ + 1 - start) + "... is too large");
            ++digits;
            ++pos_;
        }
        if (digits == 0) Fail("number without digits");
        while (pos_ < text_.size() && std::strchr("lLuU", text_[pos_]) != nullptr) ++pos_;
        if (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
            Fail("malformed number '" + text_.substr(start, pos_ + 1 - start) + "'");
        }
        return Make(Token::Number, text_.substr(start, pos_ - start), static_cast<long long>(value));
    }
    Token LexString() {
        const int opened = line_;
        ++pos_;
        std::string value;
        for (;;) {
            if (pos_ >= text_.size() || text_[pos_] == '\n') {
                line_ = opened;
                Fail("string is not closed on its line");
            }
            char c = text_[pos_++];
            if (c == '"') {
                if (pos_ < text_.size() && text_[pos_] == '"') {  // "" stands for one quote
                    ++pos_;
                } else {
                    break;
                }
            } else if (c == '\\' && pos_ < text_.size() && text_[pos_] != '\n') {
                const char e = text_[pos_++];
                switch (e) {
                    case 'n': c = '\n'; break;
                    case 't': c = '\t'; break;
                    case 'r': c = '\r'; break;
                    case 'a': c = '\a'; break;
                    case '0': c = '\0'; break;
                    default: c = e; break;  // \\ and \" and the rest stand for themselves
                }
            }
            value.push_back(c);
            if (value.size() > kMaxString) Fail("string is longer than " + std::to_string(kMaxString));
        }
        return Make(Token::String, std::move(value));
    }

    const std::string& text_;
    const char* where_;
    size_t pos_ = 0;
    int line_ = 1;
};

class Parser {
public:
    Parser(const std::string& rc, const std::string& header) : rc_(rc), header_(header), lexer_(rc, "") {}

    void Run(sim::ResourceScript* out) {
        if (rc_.size() > kMaxText || header_.size() > kMaxText) throw ParseError{"the text is too large"};
        Advance();
        while (token_.kind != Token::End) {
            if (IsKeyword("LANGUAGE")) {
                Advance();
                language_ = ParseLanguage();
                continue;
            }
            ParseResource(out);
        }
    }

private:
    // --- Tokens
    void Advance() {
        token_ = lexer_.Next([this](const std::string& line, int number) { Directive(line, number); });
    }
    bool IsKeyword(const char* keyword) const { return token_.kind == Token::Name && SameKeyword(token_.text, keyword); }
    bool IsPunct(char c) const { return token_.kind == Token::Punct && token_.text[0] == c; }
    std::string Describe() const {
        switch (token_.kind) {
            case Token::End: return "the end of the text";
            case Token::String: return "\"" + token_.text + "\"";
            default: return "'" + token_.text + "'";
        }
    }
    [[noreturn]] void Fail(const std::string& message) const {
        throw ParseError{"line " + std::to_string(token_.line) + ": " + message};
    }
    void Expect(char c, const char* after) {
        if (!IsPunct(c)) Fail(std::string("expected '") + c + "' " + after + ", found " + Describe());
        Advance();
    }

    // --- Preprocessor lines: #include, #define and #pragma.
    void Directive(const std::string& line, int number) { DirectiveIn(line, number, "", true); }
    void DirectiveIn(const std::string& line, int number, const char* where, bool mayInclude) {
        auto fail = [&](const std::string& message) {
            throw ParseError{std::string(where) + "line " + std::to_string(number) + ": " + message};
        };
        size_t at = 1;
        auto skipSpace = [&] {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        };
        auto word = [&] {
            skipSpace();
            const size_t start = at;
            while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
            return line.substr(start, at - start);
        };
        const std::string name = word();
        if (name == "pragma") return;
        if (name == "include") {
            skipSpace();
            if (at < line.size() && line[at] == '<') return;  // a system header: its names are built in
            if (at >= line.size() || line[at] != '"') fail("#include needs a quoted or <> name");
            if (!mayInclude) fail("the header may not include other files");
            if (included_) fail("only one header is read");
            included_ = true;
            ReadHeader();
            return;
        }
        if (name == "define") {
            const std::string symbol = word();
            if (symbol.empty()) fail("#define without a name");
            std::string value = line.substr(at);
            // The value is an expression of numbers and names known so far.
            Lexer lexer(value, nullptr);
            std::vector<Token> tokens;
            size_t index = 0;
            long long result = 0;
            try {
                for (;;) {
                    Token token = lexer.Next([](const std::string&, int) { throw ParseError{"'#' in the value"}; });
                    if (token.kind == Token::End) break;
                    tokens.push_back(std::move(token));
                    if (tokens.size() > 256) throw ParseError{"the value is too long"};
                }
                if (tokens.empty()) throw ParseError{"no value"};
                result = EvaluateTokens(tokens, &index, 0);
            } catch (const ParseError& error) {
                fail("#define " + symbol + ": " + error.message);
            }
            if (index != tokens.size()) fail("#define " + symbol + " has more than one value");
            defines_[symbol] = result;
            return;
        }
        fail("unsupported directive #" + name);
    }
    void ReadHeader() {
        // The header holds only preprocessor lines and comments.
        Lexer lexer(header_, "header ");
        for (;;) {
            Token token = lexer.Next([&](const std::string& line, int number) {
                DirectiveIn(line, number, "header ", false);
            });
            if (token.kind == Token::End) return;
            lexer.Fail("only preprocessor lines are read from the header, found '" + token.text + "'");
        }
    }

    // --- Expressions: numbers and names with unary - and ~, binary + - |,
    // and parentheses. The same evaluator serves #define values.
    long long Lookup(const std::string& name) const {
        const auto defined = defines_.find(name);
        if (defined != defines_.end()) return defined->second;
        const auto constant = Constants().find(name);
        if (constant != Constants().end()) return constant->second;
        throw ParseError{"unknown name '" + name + "'"};
    }
    long long EvaluateTokens(const std::vector<Token>& tokens, size_t* index, int depth) const {
        long long value = UnaryTokens(tokens, index, depth);
        while (*index < tokens.size() && tokens[*index].kind == Token::Punct &&
               std::strchr("+-|", tokens[*index].text[0]) != nullptr) {
            const char op = tokens[(*index)++].text[0];
            const long long right = UnaryTokens(tokens, index, depth);
            value = op == '+' ? value + right : op == '-' ? value - right : (value | right);
        }
        return value;
    }
    long long UnaryTokens(const std::vector<Token>& tokens, size_t* index, int depth) const {
        if (depth > kMaxDepth) throw ParseError{"expression is nested too deeply"};
        if (*index >= tokens.size()) throw ParseError{"expression ends early"};
        const Token& token = tokens[(*index)++];
        if (token.kind == Token::Number) return token.value;
        if (token.kind == Token::Name) return Lookup(token.text);
        if (token.kind == Token::Punct && token.text[0] == '-') return -UnaryTokens(tokens, index, depth + 1);
        if (token.kind == Token::Punct && token.text[0] == '~') return ~UnaryTokens(tokens, index, depth + 1);
        if (token.kind == Token::Punct && token.text[0] == '(') {
            const long long value = EvaluateTokens(tokens, index, depth + 1);
            if (*index >= tokens.size() || tokens[*index].kind != Token::Punct || tokens[*index].text[0] != ')') {
                throw ParseError{"')' is missing"};
            }
            ++*index;
            return value;
        }
        throw ParseError{"expected a number or a name, found '" + token.text + "'"};
    }

    long long Unary(int depth) {
        if (depth > kMaxDepth) Fail("expression is nested too deeply");
        if (token_.kind == Token::Number) {
            const long long value = token_.value;
            Advance();
            return value;
        }
        if (token_.kind == Token::Name) {
            long long value = 0;
            try {
                value = Lookup(token_.text);
            } catch (const ParseError& error) {
                Fail(error.message);
            }
            Advance();
            return value;
        }
        if (IsPunct('-') || IsPunct('~')) {
            const bool negate = IsPunct('-');
            Advance();
            const long long value = Unary(depth + 1);
            return negate ? -value : ~value;
        }
        if (IsPunct('(')) {
            Advance();
            const long long value = Expression(depth + 1);
            Expect(')', "to close '('");
            return value;
        }
        Fail("expected a number or a name, found " + Describe());
    }
    long long Expression(int depth = 0) {
        long long value = Unary(depth);
        while (IsPunct('+') || IsPunct('-') || IsPunct('|')) {
            const char op = token_.text[0];
            Advance();
            const long long right = Unary(depth);
            value = op == '+' ? value + right : op == '-' ? value - right : (value | right);
        }
        return value;
    }
    int Int(const char* what) {
        const long long value = Expression();
        if (value < -0x80000000ll || value > 0xFFFFFFFFll) Fail(std::string(what) + " is out of range");
        return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(value)));
    }
    // A style: terms joined by | (or +), each ORed into `initial`, or cleared
    // from it when written NOT term, as the resource compiler does.
    DWORD Style(DWORD initial) {
        DWORD style = initial;
        for (;;) {
            bool clear = false;
            if (IsKeyword("NOT")) {
                clear = true;
                Advance();
            }
            const DWORD term = static_cast<DWORD>(Unary(0));
            style = clear ? (style & ~term) : (style | term);
            if (!IsPunct('|') && !IsPunct('+')) return style;
            Advance();
        }
    }
    std::string String(const char* what) {
        if (token_.kind != Token::String) Fail(std::string("expected the ") + what + " as a quoted text, found " + Describe());
        std::string value = token_.text;
        Advance();
        return value;
    }
    WORD ParseLanguage() {
        const int primary = Int("the language");
        Expect(',', "between the language and the sublanguage");
        const int sub = Int("the sublanguage");
        if (primary < 0 || primary > 0x3FF || sub < 0 || sub > 0x3F) Fail("the language is out of range");
        return MAKELANGID(primary, sub);
    }

    // --- Resources
    void ParseResource(sim::ResourceScript* out) {
        sim::DialogTemplateInfo dialog{};
        dialog.language = language_;
        if (token_.kind == Token::Number) {
            dialog.id = static_cast<int>(token_.value);
        } else if (token_.kind == Token::Name) {
            const auto defined = defines_.find(token_.text);
            if (defined != defines_.end()) {
                dialog.id = static_cast<int>(defined->second);
            } else {
                dialog.name = Upper(token_.text);
            }
        } else if (token_.kind == Token::String) {
            dialog.name = Upper(token_.text);
        } else {
            Fail("expected a resource name, found " + Describe());
        }
        if (dialog.name.empty() && (dialog.id <= 0 || dialog.id > 0xFFFF)) Fail("resource id out of range");
        const std::string name = token_.text;
        Advance();
        if (IsKeyword("DIALOG")) Fail("only DIALOGEX templates are read (" + name + " is a DIALOG)");
        if (!IsKeyword("DIALOGEX")) {
            Fail("unsupported resource statement " + Describe() + " after " + name);
        }
        Advance();
        dialog.x = Int("x");
        Expect(',', "after the dialog's x");
        dialog.y = Int("y");
        Expect(',', "after the dialog's y");
        dialog.cx = Int("the width");
        Expect(',', "after the dialog's width");
        dialog.cy = Int("the height");
        if (IsPunct(',')) {  // help id
            Advance();
            Int("the help id");
        }
        bool styled = false;
        for (;;) {
            if (IsKeyword("STYLE")) {
                Advance();
                dialog.style = Style(0);
                styled = true;
            } else if (IsKeyword("EXSTYLE")) {
                Advance();
                dialog.exStyle = Style(0);
            } else if (IsKeyword("CAPTION")) {
                Advance();
                dialog.caption = String("caption");
            } else if (IsKeyword("FONT")) {
                Advance();
                dialog.pointSize = Int("the point size");
                Expect(',', "after the point size");
                dialog.typeface = String("typeface");
                dialog.charset = 1;  // DEFAULT_CHARSET unless given
                if (IsPunct(',')) {
                    Advance();
                    dialog.weight = Int("the weight");
                    if (IsPunct(',')) {
                        Advance();
                        dialog.italic = Int("the italic flag") != 0;
                        if (IsPunct(',')) {
                            Advance();
                            dialog.charset = Int("the character set");
                        }
                    }
                }
            } else if (IsKeyword("LANGUAGE")) {
                Advance();
                dialog.language = ParseLanguage();
            } else if (IsKeyword("CHARACTERISTICS") || IsKeyword("VERSION")) {
                Advance();
                Int("the value");
            } else {
                break;
            }
        }
        // The compiler's defaults: a pop-up with border and system menu when
        // no STYLE is given; a caption brings WS_CAPTION, a font DS_SETFONT.
        if (!styled) dialog.style = static_cast<DWORD>(WS_POPUP | WS_BORDER | WS_SYSMENU);
        if (!dialog.caption.empty()) dialog.style |= static_cast<DWORD>(WS_CAPTION);
        if (dialog.pointSize != 0 || !dialog.typeface.empty()) dialog.style |= static_cast<DWORD>(DS_SETFONT);

        if (!IsKeyword("BEGIN") && !IsPunct('{')) Fail("expected BEGIN after the dialog's statements, found " + Describe());
        Advance();
        for (;;) {
            if (IsKeyword("END") || IsPunct('}')) {
                Advance();
                break;
            }
            if (token_.kind == Token::End) Fail("the dialog " + name + " has no END");
            if (!IsKeyword("CONTROL")) Fail("only CONTROL statements are read in a dialog, found " + Describe());
            Advance();
            if (dialog.controls.size() >= kMaxControls) Fail("too many controls");
            dialog.controls.push_back(ParseControl());
        }
        if (out->dialogs.size() >= kMaxDialogs) Fail("too many dialogs");
        for (const sim::DialogTemplateInfo& other : out->dialogs) {
            if (other.id == dialog.id && other.name == dialog.name && other.language == dialog.language) {
                Fail("the dialog " + name + " is defined twice");
            }
        }
        out->dialogs.push_back(std::move(dialog));
    }
    sim::ControlTemplateInfo ParseControl() {
        sim::ControlTemplateInfo control{};
        if (token_.kind == Token::String) {
            control.text = token_.text;
            Advance();
        } else if (token_.kind == Token::Number || token_.kind == Token::Name) {
            control.text = "#" + std::to_string(Int("the control's text id"));  // a resource by number
        } else {
            Fail("expected the control's text, found " + Describe());
        }
        Expect(',', "after the control's text");
        control.id = Int("the control id");
        Expect(',', "after the control id");
        if (token_.kind == Token::String) {
            control.className = token_.text;
        } else if (token_.kind == Token::Name) {
            static const char* const kKnown[] = {"Button", "Static", "ListBox", "Edit", "ComboBox", "ScrollBar"};
            for (const char* known : kKnown) {
                if (SameKeyword(token_.text, Upper(known).c_str())) control.className = known;
            }
            if (control.className.empty()) Fail("unknown control class '" + token_.text + "'");
        } else {
            Fail("expected the control's class, found " + Describe());
        }
        if (control.className.empty()) Fail("the control's class is empty");
        Advance();
        Expect(',', "after the control's class");
        control.style = Style(static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
        Expect(',', "after the control's style");
        control.x = Int("x");
        Expect(',', "after the control's x");
        control.y = Int("y");
        Expect(',', "after the control's y");
        control.cx = Int("the width");
        Expect(',', "after the control's width");
        control.cy = Int("the height");
        if (IsPunct(',')) {
            Advance();
            control.exStyle = Style(0);
            if (IsPunct(',')) {
                Advance();
                Int("the help id");
            }
        }
        return control;
    }

    const std::string& rc_;
    const std::string& header_;
    Lexer lexer_;
    Token token_;
    std::map<std::string, long long> defines_;
    bool included_ = false;
    WORD language_ = 0;
};

}  // namespace

namespace sim {

SIM_CONTROL ResourceScript ParseResourceScript(const std::string& rc, const std::string& header) {
    ResourceScript script;
    try {
        Parser(rc, header).Run(&script);
    } catch (const ParseError& error) {
        script.dialogs.clear();
        script.error = error.message;
    }
    return script;
}

SIM_CONTROL const ResourceScript& BuiltInResources() {
    // Parsed once; never destroyed, so a late caller stays safe.
    static const ResourceScript* script =
        new ResourceScript(ParseResourceScript(detail::kResourceScriptText, detail::kResourceHeaderText));
    return *script;
}

SIM_CONTROL std::optional<DialogTemplateInfo> DialogTemplate(int id) {
    for (const DialogTemplateInfo& dialog : BuiltInResources().dialogs) {
        if (dialog.name.empty() && dialog.id == id) return dialog;
    }
    return std::nullopt;
}

}  // namespace sim

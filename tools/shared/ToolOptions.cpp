/*
 * Turns command-line text into range-checked values on top of CLI11. The number and meter builders
 * register a callback and, through checked, a validator that runs the same conversion; CLI11
 * validates first, so the callback can dereference the result untested. setUp has to run before
 * the builders, because CLI11 copies its option defaults into an option when that is added. parse
 * then looks for flags given a value, hands the arguments to CLI11 and turns its exceptions into a
 * Parsed.
 */
#include "tools/shared/ToolOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace listener::ToolOptions {

namespace {

// The text without a leading '+' (which std::from_chars does not take) before a digit or point.
std::string_view withoutPlus(std::string_view text)
{
    // "+5" becomes "5", but "+-5" keeps its plus so that from_chars refuses it instead of reading
    // -5. A lone "+" also stays and fails there.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.remove_prefix(1);
    return text;
}

std::string describe(const char* what, const std::string& low, const std::string& high, const char* unit)
{
    std::string text = std::string(what) + " from " + low + " to " + high;
    // The first character is read here, so a range without a unit holds an empty string, not a
    // null pointer.
    if (*unit != '\0')
        text.append(" ").append(unit);
    return text;
}

// CLI11 reads "--json=true" as the flag given; the tools' flags take no value at all. The flag of
// app or of one of its subcommands that an argument gives a value to.
const CLI::Option* flagGivenAValue(const CLI::App& app, const std::string& argument)
{
    const std::size_t equals = argument.find('=');
    if (!argument.starts_with("--") || equals == std::string::npos)
        return nullptr;
    const std::string name = argument.substr(0, equals);
    // An unknown name gives null rather than an exception, leaving CLI11 to report it during the
    // real parse.
    const CLI::Option* option = app.get_option_no_throw(name);
    // An option that expects at most 0 values is a flag; "--name=5" on an option that does take a
    // value passes.
    if (option != nullptr && option->get_expected_max() == 0)
        return option;
    // The filter that accepts everything lists all subcommands. Without a filter CLI11 lists those
    // already parsed, and at this point there are none.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (const CLI::Option* flag = flagGivenAValue(*sub, argument))
            return flag;
    return nullptr;
}

bool isPowerOfTwo(std::int64_t n)
{
    // n & (n - 1) clears the lowest set bit: 8 & 7 is 0, while 6 & 5 leaves 4. Testing n > 0 first
    // refuses zero and keeps n - 1 from overflowing at the smallest integer.
    return n > 0 && (n & (n - 1)) == 0;
}

} // namespace

std::string numberText(double value)
{
    char text[32];
    // Whole numbers go through an integer because to_chars on a double picks the shortest form,
    // which for 1000000000 is "1e+09". The size test comes first so that the cast stays within
    // int64_t; 3.4e38 takes the other branch and gives "3.4e+38".
    const auto end = std::fabs(value) < 1e15 && value == std::trunc(value)
        ? std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(value)).ptr
        : std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::optional<double> toDouble(std::string_view text)
{
    text = withoutPlus(text);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text such as "12x", and the error test a number too large for
    // a double. from_chars does accept "inf" and "nan", hence isfinite.
    if (text.empty() || error != std::errc {} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> toInteger(std::string_view text)
{
    text = withoutPlus(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads base 10 and stops at the first other character, so "0x10" ends after the 0
    // and "1.5" at the point; both are refused, as is a value outside int64_t.
    if (text.empty() || error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string describe(const Range<double>& range)
{
    return describe(range.what, numberText(range.low), numberText(range.high), range.unit);
}

std::string describe(const Range<std::int64_t>& range)
{
    // The fully open range must be tested first: it also meets the next condition and would read
    // "an integer of at least -9223372036854775808".
    if (range.high == Limits::anyInteger.high && range.low == Limits::anyInteger.low)
        return range.what;
    if (range.high == Limits::anyInteger.high)
        return std::string(range.what) + " of at least " + std::to_string(range.low);
    return describe(range.what, std::to_string(range.low), std::to_string(range.high), range.unit);
}

CLI::Option* checked(CLI::Option* option, std::function<bool(const std::string&)> valid, std::string expected,
    const std::string& typeName)
{
    // CLI11 takes an empty result as acceptance and any other text as the error message. The
    // validator outlives this call, so it owns both valid and expected.
    return option
        ->check(CLI::Validator(
            [valid = std::move(valid), expected = std::move(expected)](std::string& value) {
                return valid(value) ? std::string() : "'" + value + "' is not " + expected;
            },
            ""))
        ->type_name(typeName);
}

namespace {

// An option that takes one number within range, read by convert.
template<typename T>
CLI::Option* ranged(CLI::App& app, const std::string& name, const Range<T>& range, std::function<void(T)> set,
    std::optional<T> (*convert)(std::string_view), const std::string& typeName)
{
    // One wording serves as the option's help text and as the end of its error message.
    const std::string expected = describe(range);
    // Dereferencing is valid because the check attached below has refused whatever convert cannot
    // read.
    CLI::Option* option = app.add_option_function<std::string>(
        name, [set = std::move(set), convert](const std::string& value) { set(*convert(value)); }, expected);
    return checked(
        option,
        [range, convert](const std::string& value) {
            // Both bounds are inclusive. The range is captured by copy since the check runs later,
            // during parsing.
            const auto parsed = convert(value);
            return parsed && *parsed >= range.low && *parsed <= range.high;
        },
        expected, typeName);
}

} // namespace

CLI::Option* number(
    CLI::App& app, const std::string& name, const Range<double>& range, std::function<void(double)> set)
{
    return ranged(app, name, range, std::move(set), toDouble, "NUMBER");
}

CLI::Option* integer(CLI::App& app, const std::string& name, const Range<std::int64_t>& range,
    std::function<void(std::int64_t)> set)
{
    return ranged(app, name, range, std::move(set), toInteger, "INTEGER");
}

CLI::Option* text(CLI::App& app, const std::string& name, std::function<void(const std::string&)> set)
{
    return app.add_option_function<std::string>(name, std::move(set))->type_name("TEXT");
}

CLI::Option* path(CLI::App& app, const std::string& name, std::function<void(const std::string&)> set)
{
    // Only emptiness is tested; whether something exists at the path is left to the caller.
    return checked(
        app.add_option_function<std::string>(name, std::move(set)),
        [](const std::string& value) { return !value.empty(); }, "a path", "PATH");
}

CLI::Option* meter(
    CLI::App& app, const std::string& name, std::function<void(std::int64_t, std::int64_t)> set)
{
    // Both parts, or nothing.
    const auto parse = [](std::string_view value) -> std::optional<std::pair<std::int64_t, std::int64_t>> {
        const std::size_t slash = value.find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        // "12/8" gives 12 and 8. Splitting at the first slash leaves "4/4" as the denominator of
        // "4/4/4", which toInteger refuses, as it does the empty part in "/4".
        const auto n = toInteger(value.substr(0, slash));
        const auto d = toInteger(value.substr(slash + 1));
        if (!n || !d || *n < 1 || *n > Limits::maxMeterNumerator || !isPowerOfTwo(*d)
            || *d > Limits::maxMeterDenominator)
            return std::nullopt;
        return std::pair(*n, *d);
    };
    const std::string expected = "N/D with N from 1 to " + std::to_string(Limits::maxMeterNumerator)
        + " and D a power of two up to " + std::to_string(Limits::maxMeterDenominator);
    CLI::Option* option = app.add_option_function<std::string>(
        name,
        [set = std::move(set), parse](const std::string& value) {
            // The check below uses the same parse, so a value that gets here has both parts.
            const auto [n, d] = *parse(value);
            set(n, d);
        },
        "a time signature, " + expected);
    return checked(
        option, [parse](const std::string& value) { return parse(value).has_value(); }, expected, "N/D");
}

CLI::Option* flag(CLI::App& app, const std::string& name, bool& set, const std::string& description)
{
    // CLI11 keeps a reference to set and writes to it while parsing, so the variable must outlive
    // the app's parse.
    return app.add_flag(name, set, description)->disable_flag_override();
}

void setUp(CLI::App& app)
{
    // Subcommands created after this call inherit the policy too.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

Parsed parse(CLI::App& app, const std::vector<std::string>& args)
{
    // This runs before CLI11 so that a flag with a value is refused before any option's callback
    // has run.
    for (const std::string& argument : args) {
        if (argument == "--")
            break; // the rest are not options
        if (const CLI::Option* flag = flagGivenAValue(app, argument))
            return {Parsed::Kind::error, flag->get_name() + " takes no value"};
    }
    // CLI11 pops arguments off the back of the vector and modifies it, so it gets a reversed copy
    // and args stays intact.
    std::vector<std::string> reversed(args.rbegin(), args.rend()); // as CLI11 takes them
    // Both help exceptions derive from ParseError, so their handlers must come before it;
    // otherwise a request for help would end as an error.
    try {
        app.parse(reversed);
        return {};
    } catch (const CLI::CallForHelp&) {
        return {Parsed::Kind::help, app.help()};
    } catch (const CLI::CallForAllHelp&) {
        return {Parsed::Kind::help, app.help("", CLI::AppFormatMode::All)};
    } catch (const CLI::ParseError& e) {
        std::string line = e.what();
        // Parsed promises a single line for an error, while a CLI11 message may contain line
        // breaks.
        std::replace(line.begin(), line.end(), '\n', ' ');
        return {Parsed::Kind::error, line};
    }
}

} // namespace listener::ToolOptions

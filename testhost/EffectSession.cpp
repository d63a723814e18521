/*
 * Drives an effect's entry point through a session's life and sets its stored parameters from
 * text. start sends global setup and then parameter setup, and carries the global data from the
 * answer to the first into the input of every later command. stop sets down a GPU device if one
 * exists and then sends global setdown; the destructor calls stop only once start has got past
 * global setup. The free functions find parameters by name, parse text into slider, checkbox and
 * popup values, and pick Preset popup items, sending PF_Cmd_USER_CHANGED_PARAM where the effect
 * must hear of a change; the member functions forward to them with the session's host.
 */
#include "testhost/EffectSession.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "hostapi/AE_Params.h"

namespace testhost {
namespace {

// Splits a popup's '|'-separated item list and keeps empty items: "a||b" gives "a", "" and "b", a
// trailing '|' gives a trailing empty item, "" gives one empty item, and a null list gives none.
std::vector<std::string> splitItems(const char* text) {
    std::vector<std::string> items;
    if (text == nullptr) return items;
    std::string item;
    for (const char* p = text;; ++p) {
        if (*p == '|' || *p == '\0') {
            items.push_back(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item.push_back(*p);
        }
    }
    return items;
}

// Decimal numbers only: an optional sign, digits with an optional point, an optional exponent.
// strtod alone would also take hexadecimal ("0x10"), "inf" and "nan".
bool isDecimal(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&] {
        const std::size_t from = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < n && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // A point with no digits on either side, as in "." or "-.", is not a number, while "5." and
    // ".5" are.
    if (mantissa == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Anything left over refuses the text: "0x10" stops at 'x' and "1e" fails the exponent, while
    // "1e5" and "-2.5E-3" pass.
    return i == n;
}

bool parseNumber(const std::string& text, double& value) {
    if (!isDecimal(text)) return false;
    char* end = nullptr;
    // errno is cleared first so that only this strtod call's ERANGE, as on "1e400", refuses the
    // value; the end check then requires the whole text to be consumed.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// A popup item that only separates others; it cannot be chosen.
bool isSeparator(const std::string& item) { return item == "(-"; }

// Uses the stream's default six significant digits, so 0.25 prints as "0.25" and 1234567 as
// "1.23457e+06".
std::string formatNumber(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

}  // namespace

// host is declared before render, so it is built first and render is handed an already constructed
// host.
EffectSession::EffectSession(PF_EffectMainFunc entry, bool profiling) : host(entry), render(host, profiling) {}

EffectSession::~EffectSession() {
    if (started_) stop();
}

PF_Err EffectSession::start() {
    // Clears the output record so the effect's answer to global setup holds nothing left over from
    // an earlier command.
    host.resetOutData();
    PF_Err err = host.send(PF_Cmd_GLOBAL_SETUP);
    if (err != PF_Err_NONE) return err;
    // The global data the effect gave back is passed in with every later command.
    host.in.global_data = host.out.global_data;
    // started_ is set before parameter setup, so a failing parameter setup still leaves global
    // setdown for stop to send.
    started_ = true;
    host.resetOutData();
    err = host.send(PF_Cmd_PARAMS_SETUP);
    // The parameters the effect added are stored even when parameter setup returned an error.
    host.storeAddedParams();
    return err;
}

PF_Err EffectSession::stop() {
    PF_Err err = PF_Err_NONE;
    // The device is set down first, while the effect's global data is still in place; this runs
    // even when start never succeeded.
    if (render.gpuData != nullptr) err = render.setdownDevice();
    if (started_) {
        started_ = false;
        host.resetOutData();
        const PF_Err down = host.send(PF_Cmd_GLOBAL_SETDOWN);
        // The first error wins: a device setdown error is returned in preference to a global
        // setdown error.
        if (err == PF_Err_NONE) err = down;
        host.in.global_data = nullptr;
        host.out.global_data = nullptr;
    }
    return err;
}

int paramIndex(const AEHost& host, const std::string& name) {
    // Index 0 is never matched, and on duplicate names the lowest index wins.
    for (std::size_t i = 1; i < host.params.size(); ++i) {
        if (name == host.params[i].name) return static_cast<int>(i);
    }
    return -1;
}

std::string setParam(AEHost& host, const std::string& name, const std::string& value) {
    const int index = paramIndex(host, name);
    if (index < 0) {
        std::string known;
        // The list names only the four types setParam can set, although a parameter of any type is
        // matched by name.
        for (std::size_t i = 1; i < host.params.size(); ++i) {
            const PF_ParamType t = host.params[i].param_type;
            if (t == PF_Param_SLIDER || t == PF_Param_FLOAT_SLIDER || t == PF_Param_CHECKBOX || t == PF_Param_POPUP) {
                known += (known.empty() ? "" : ", ") + std::string(host.params[i].name);
            }
        }
        return "unknown parameter \"" + name + "\" (the parameters are: " + known + ")";
    }
    PF_ParamDef& def = host.params[static_cast<std::size_t>(index)];
    double number = 0.0;
    switch (def.param_type) {
        case PF_Param_SLIDER: {
            // "5.0" is taken as 5 and "5.5" is refused; the range check follows, so 5 on a slider
            // of 0..4 still fails.
            if (!parseNumber(value, number) || number != std::floor(number)) {
                return name + " takes a whole number, not \"" + value + "\"";
            }
            if (number < def.u.sd.valid_min || number > def.u.sd.valid_max) {
                return name + " must lie in " + std::to_string(def.u.sd.valid_min) + ".." +
                       std::to_string(def.u.sd.valid_max) + ", not " + value;
            }
            def.u.sd.value = static_cast<A_long>(number);
            return {};
        }
        case PF_Param_FLOAT_SLIDER: {
            if (!parseNumber(value, number)) return name + " takes a number, not \"" + value + "\"";
            if (number < def.u.fs_d.valid_min || number > def.u.fs_d.valid_max) {
                return name + " must lie in " + formatNumber(def.u.fs_d.valid_min) + ".." +
                       formatNumber(def.u.fs_d.valid_max) + ", not " + value;
            }
            def.u.fs_d.value = number;
            return {};
        }
        case PF_Param_CHECKBOX: {
            if (value == "on" || value == "true" || value == "1" || value == "yes") {
                def.u.bd.value = 1;
            } else if (value == "off" || value == "false" || value == "0" || value == "no") {
                def.u.bd.value = 0;
            } else {
                return name + " takes on or off, not \"" + value + "\"";
            }
            return {};
        }
        case PF_Param_POPUP: {
            // Items count from 1: in "Choose Preset...|(-|Warm" the name "Warm" sets 3, and "2" is
            // refused because item 2 is the separator.
            const std::vector<std::string> items = splitItems(def.u.pd.namesptr);
            for (std::size_t i = 0; i < items.size(); ++i) {
                // A name is tried before a number, so an item literally named "2" wins over the
                // second item.
                if (items[i] == value && !isSeparator(items[i])) {
                    def.u.pd.value = static_cast<A_long>(i + 1);
                    return {};
                }
            }
            // The number is checked against 1 and the item count before it indexes items, so "0"
            // or a number past the last item never reaches the separator test.
            if (parseNumber(value, number) && number == std::floor(number) && number >= 1 &&
                number <= static_cast<double>(items.size()) &&
                !isSeparator(items[static_cast<std::size_t>(number) - 1])) {
                def.u.pd.value = static_cast<A_long>(number);
                return {};
            }
            return name + " has no item \"" + value + "\"";
        }
        default: return name + " cannot be set from text";
    }
}

std::string changeParam(AEHost& host, const std::string& name, const std::string& value) {
    // A refused value leaves the parameter unchanged and sends nothing to the effect.
    if (std::string why = setParam(host, name, value); !why.empty()) return why;
    const int index = paramIndex(host, name);
    // Only a supervised parameter is reported, and its new value stays stored even if the effect
    // then refuses the change.
    if ((host.params[static_cast<std::size_t>(index)].flags & PF_ParamFlag_SUPERVISE) == 0) return {};
    PF_UserChangedParamExtra extra{index};
    host.resetOutData();
    if (const PF_Err err = host.send(PF_Cmd_USER_CHANGED_PARAM, &extra); err != PF_Err_NONE) {
        return "the effect refused the change of " + name + " (code " + std::to_string(err) + ")";
    }
    return {};
}

std::vector<std::string> presetNames(const AEHost& host) {
    const int index = paramIndex(host, "Preset");
    if (index < 0) return {};
    std::vector<std::string> items = splitItems(host.params[static_cast<std::size_t>(index)].u.pd.namesptr);
    // The first two items are "Choose Preset..." and the separator.
    if (items.size() <= 2) return {};
    return std::vector<std::string>(items.begin() + 2, items.end());
}

std::string applyPreset(AEHost& host, const std::string& name) {
    const std::vector<std::string> names = presetNames(host);
    std::size_t k = 0;
    while (k < names.size() && names[k] != name) ++k;
    // This is also reached when there is no Preset parameter, with an empty list of presets.
    if (k == names.size()) {
        std::string known;
        for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
        return "unknown preset \"" + name + "\" (the presets are: " + known + ")";
    }
    const int index = paramIndex(host, "Preset");
    // k counts from 0 among names that skip two items, and popup values count from 1, so names[0]
    // is item 3.
    host.params[static_cast<std::size_t>(index)].u.pd.value = static_cast<A_long>(k + 3);
    PF_UserChangedParamExtra extra{index};
    host.resetOutData();
    // Unlike changeParam, this reports the change whether or not the Preset parameter is
    // supervised.
    const PF_Err err = host.send(PF_Cmd_USER_CHANGED_PARAM, &extra);
    if (err != PF_Err_NONE) return "the effect refused the preset (code " + std::to_string(err) + ")";
    return {};
}

// The qualified name calls the free function and not this member of the same name.
int EffectSession::paramIndex(const std::string& name) const { return testhost::paramIndex(host, name); }

std::string EffectSession::setParam(const std::string& name, const std::string& value) {
    return testhost::setParam(host, name, value);
}

std::vector<std::string> EffectSession::presetNames() const { return testhost::presetNames(host); }

std::string EffectSession::applyPreset(const std::string& name) { return testhost::applyPreset(host, name); }

}  // namespace testhost

#include "engine/BatchConfig.h"

#include "platform/files/PrivateFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// A number of digits only, or -1.
long long Digits(const std::string& text) {
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

std::vector<std::string> SplitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// "D-HH:MM:SS", the form sbatch takes whatever the number of hours.
std::string SlurmDuration(long long seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%lld-%02lld:%02lld:%02lld", seconds / 86400,
                  seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
    return text;
}

bool YesNo(const std::string& text, bool& value) {
    if (text == "yes" || text == "true" || text == "1" || text == "on") {
        value = true;
        return true;
    }
    if (text == "no" || text == "false" || text == "0" || text == "off" || text.empty()) {
        value = false;
        return true;
    }
    return false;
}

struct TKey {
    const char* key;      // in the file
    const char* variable; // in the environment
    TBatchConfig::TSetting TBatchConfig::*setting;
    const char* what; // what an unset one means, for `kvbatch config`
};
const TKey kKeys[] = {
    {"time-limit", "KVSOLV_BATCH_TIME_LIMIT", &TBatchConfig::timeLimit, "no time limit"},
    {"slurm-partition", "KVSOLV_SLURM_PARTITION", &TBatchConfig::partition,
     "Slurm's default partition"},
    {"slurm-account", "KVSOLV_SLURM_ACCOUNT", &TBatchConfig::account, "Slurm's default account"},
    {"slurm-time", "KVSOLV_SLURM_TIME", &TBatchConfig::slurmTime,
     "the time limit, else the partition's"},
    {"slurm-memory", "KVSOLV_SLURM_MEMORY", &TBatchConfig::memory, "Slurm's default memory"},
    {"slurm-keep-output", "KVSOLV_SLURM_KEEP_OUTPUT", &TBatchConfig::keepOutput,
     "no: a finished job's output file is removed"},
};
constexpr const char* kArgKey = "slurm-arg";
constexpr const char* kArgVariable = "KVSOLV_SLURM_ARGS";

// Checks a setting's value and takes what it means; false with the reason.
bool Take(TBatchConfig& config, const TKey& key, std::string& why) {
    const TBatchConfig::TSetting& setting = config.*key.setting;
    if (key.setting == &TBatchConfig::timeLimit) {
        config.nTimeLimit = 0;
        if (setting.value.empty() || setting.value == "none")
            return true;
        config.nTimeLimit = ParseDuration(setting.value);
        if (config.nTimeLimit <= 0) {
            config.nTimeLimit = 0;
            why = setting.from + ": \"" + setting.value +
                  "\" is not a time limit (say 90s, 30m, 2h, 1d or HH:MM:SS)";
            return false;
        }
    } else if (key.setting == &TBatchConfig::keepOutput) {
        if (!YesNo(setting.value, config.bKeepOutput)) {
            why = setting.from + ": \"" + setting.value + "\" is neither yes nor no";
            return false;
        }
    } else if (setting.value.find_first_of(" \t") != std::string::npos) {
        why = setting.from + ": \"" + setting.value + "\" holds a blank";
        return false;
    }
    return true;
}

bool ReadFile(TBatchConfig& config, std::ifstream& in, std::string& why) {
    int nLine = 0;
    for (std::string line; std::getline(in, line);) {
        ++nLine;
        line = Trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = config.file + ":" + std::to_string(nLine);
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            why = where + ": not a \"key = value\" line";
            return false;
        }
        const std::string name = Trimmed(line.substr(0, equals));
        const std::string value = Trimmed(line.substr(equals + 1));
        if (name == kArgKey) {
            // One argument a line, as it stands, blanks and all.
            if (!value.empty())
                config.slurmArgs.push_back(value);
            config.slurmArgsFrom = config.file;
            continue;
        }
        bool bKnown = false;
        for (const TKey& key : kKeys)
            if (name == key.key) {
                config.*key.setting = {value, where};
                if (!Take(config, key, why))
                    return false;
                bKnown = true;
            }
        if (!bKnown) {
            why = where + ": unknown setting \"" + name + "\"";
            return false;
        }
    }
    if (in.bad()) {
        why = config.file + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

long long ParseDuration(const std::string& given) {
    const std::string text = Trimmed(given);
    if (text.empty())
        return -1;
    long long seconds = -1;
    if (text.find_first_of(":-") == std::string::npos) {
        static const std::pair<char, long long> kUnits[] = {
            {'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
        long long unit = 1;
        std::string number = text;
        for (const auto& [suffix, factor] : kUnits)
            if (text.back() == suffix) {
                unit = factor;
                number = text.substr(0, text.size() - 1);
            }
        const long long n = Digits(number);
        seconds = n < 0 ? -1 : n * unit;
    } else {
        long long days = 0;
        std::string clock = text;
        const size_t dash = text.find('-');
        if (dash != std::string::npos) {
            days = Digits(text.substr(0, dash));
            clock = text.substr(dash + 1);
            if (days < 0)
                return -1;
        }
        std::vector<long long> parts;
        for (const std::string& part : SplitAt(clock, ':')) {
            parts.push_back(Digits(part));
            if (parts.back() < 0)
                return -1;
        }
        if (parts.empty() || parts.size() > 3)
            return -1;
        if (dash != std::string::npos) {
            // D-HH, D-HH:MM, D-HH:MM:SS
            parts.resize(3, 0);
            seconds = days * 86400 + parts[0] * 3600 + parts[1] * 60 + parts[2];
        } else if (parts.size() == 2) {
            seconds = parts[0] * 60 + parts[1]; // MM:SS
        } else if (parts.size() == 3) {
            seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
        } else {
            return -1;
        }
    }
    return seconds > 0 ? seconds : -1;
}

std::string BatchConfigFile() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        return std::string(config) + "/kvsolv/kvbatch.conf";
    const std::string home = HomeFolder();
    return (home.empty() ? std::string(".") : home) + "/.config/kvsolv/kvbatch.conf";
}

bool ReadBatchConfig(TBatchConfig& config, std::string& why) {
    config = TBatchConfig{};
    why.clear();
    config.file = BatchConfigFile();
    std::ifstream in(config.file);
    if (in) {
        config.bFile = true;
        if (!ReadFile(config, in, why))
            return false;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        why = config.file + ": " + std::strerror(errno);
        return false;
    }
    for (const TKey& key : kKeys)
        if (const char* value = std::getenv(key.variable); value != nullptr && *value != '\0') {
            config.*key.setting = {Trimmed(value), key.variable};
            if (!Take(config, key, why))
                return false;
        }
    // Split at blanks: an argument with blanks in it goes in the file.
    if (const char* value = std::getenv(kArgVariable); value != nullptr && *value != '\0') {
        config.slurmArgs.clear();
        std::istringstream words(value);
        for (std::string word; words >> word;)
            config.slurmArgs.push_back(word);
        config.slurmArgsFrom = kArgVariable;
    }
    return true;
}

std::vector<std::string> TBatchConfig::SlurmArguments() const {
    std::vector<std::string> arguments;
    if (!partition.value.empty())
        arguments.push_back("--partition=" + partition.value);
    if (!account.value.empty())
        arguments.push_back("--account=" + account.value);
    if (!slurmTime.value.empty())
        arguments.push_back("--time=" + slurmTime.value);
    else if (nTimeLimit > 0)
        arguments.push_back("--time=" + SlurmDuration(nTimeLimit));
    if (!memory.value.empty())
        arguments.push_back("--mem=" + memory.value);
    arguments.insert(arguments.end(), slurmArgs.begin(), slurmArgs.end());
    return arguments;
}

std::string TBatchConfig::Text() const {
    // Appended in steps: GCC 12 warns falsely of an overlap for "(" + std::string(...).
    std::string text = "configuration file: ";
    text += file;
    text += bFile ? "\n" : " (not there)\n";
    for (const TKey& key : kKeys) {
        const TSetting& setting = this->*key.setting;
        text += key.key;
        text += " = ";
        if (setting.value.empty()) {
            text += '(';
            text += key.what;
            text += "; ";
            text += key.variable;
            text += ')';
        } else {
            text += setting.value;
            text += "  (from ";
            text += setting.from;
            text += ')';
        }
        text += '\n';
    }
    for (const std::string& arg : slurmArgs) {
        text += kArgKey;
        text += " = ";
        text += arg;
        text += "  (from ";
        text += slurmArgsFrom;
        text += ")\n";
    }
    if (slurmArgs.empty()) {
        text += kArgKey;
        text += " = (none; ";
        text += kArgVariable;
        text += ")\n";
    }
    text += "sbatch is given:";
    const std::vector<std::string> arguments = SlurmArguments();
    for (const std::string& arg : arguments) {
        text += ' ';
        text += arg;
    }
    if (arguments.empty())
        text += " (nothing of these)";
    return text += '\n';
}

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

#define QV_CLASS "webrtc::FieldTrial"

#include "rtc/congestion/FieldTrial.hpp"

#include <atomic>
#include <forward_list>
#include <string>

#include <absl/container/flat_hash_map.h>

#include "worker/Logger.hpp"

namespace webrtc
{
	namespace field_trial
	{
		namespace
		{
			constexpr std::string_view EnabledPrefix { "Enabled" };

			// The installed text, or null. Only installation stores it; worker threads
			// of a host process read it without a lock.
			std::atomic<const std::string*> installedText { nullptr };

			// Keeps a copy of the text for the rest of the process and returns it.
			// Copies are never freed, not even when a later installation replaces
			// one, nor at exit: another thread may still be reading an earlier copy.
			// The list itself is never destroyed either.
			const std::string* keepForever(const char* trials_string)
			{
				static auto* const copies = new std::forward_list<std::string>();

				return &copies->emplace_front(trials_string);
			}

			// Reads the entry "name/value/" at `pos` and moves `pos` past it. False
			// when none forms there: a missing slash, an empty name or an empty value.
			bool
			readEntry(std::string_view text, size_t& pos, std::string_view& name, std::string_view& value)
			{
				const size_t nameEnd = text.find('/', pos);

				if (nameEnd == std::string_view::npos || nameEnd == pos)
				{
					return false;
				}

				const size_t valueEnd = text.find('/', nameEnd + 1);

				if (valueEnd == std::string_view::npos || valueEnd == nameEnd + 1)
				{
					return false;
				}

				name = text.substr(pos, nameEnd - pos);
				value = text.substr(nameEnd + 1, valueEnd - nameEnd - 1);
				pos = valueEnd + 1;

				return true;
			}

			bool FieldTrialsStringIsValid(const char* trials_string)
			{
				const std::string_view text(trials_string);
				absl::flat_hash_map<std::string_view, std::string_view> values;
				size_t pos { 0 };
				std::string_view name;
				std::string_view value;

				while (pos < text.size())
				{
					if (!readEntry(text, pos, name, value))
					{
						return false;
					}

					// A repeated name is accepted only with the same value.
					const auto [it, inserted] = values.try_emplace(name, value);

					if (!inserted && it->second != value)
					{
						return false;
					}
				}

				return true;
			}
		} // namespace

		void InitFieldTrialsFromString(const char* trials_string)
		{
			LogDebugTag(bwe, "Setting field trial string: %s", trials_string ? trials_string : "(null)");

			if (trials_string && *trials_string != '\0')
			{
				AssertThrow(
					FieldTrialsStringIsValid(trials_string), "invalid field trials string: '%s'",
					trials_string);
			}

			installedText.store(
				trials_string ? keepForever(trials_string) : nullptr, std::memory_order_release);
		}

		const char* GetFieldTrialString()
		{
			const std::string* text = installedText.load(std::memory_order_acquire);

			return text ? text->c_str() : nullptr;
		}

		std::string FindFullName(std::string_view name)
		{
			const std::string* installed = installedText.load(std::memory_order_acquire);

			if (!installed)
			{
				return {};
			}

			const std::string_view text(*installed);
			size_t pos { 0 };
			std::string_view entryName;
			std::string_view entryValue;

			while (readEntry(text, pos, entryName, entryValue))
			{
				if (entryName == name)
				{
					return std::string(entryValue);
				}
			}

			return {};
		}

		bool IsEnabled(const char* name)
		{
			return FindFullName(name).starts_with(EnabledPrefix);
		}
	} // namespace field_trial
} // namespace webrtc

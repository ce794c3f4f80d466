#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "rtc/congestion/WebRtcKeyValueConfig.hpp"

// A fixed table of trial values, for readers tested without installing a
// process-wide field-trial text.
class KeyValueTable : public webrtc::WebRtcKeyValueConfig
{
public:
	KeyValueTable() = default;
	KeyValueTable(std::initializer_list<std::pair<const std::string, std::string>> entries)
			: values(entries)
	{
	}

	std::string Lookup(std::string_view key) const override
	{
		const auto it = this->values.find(std::string(key));

		return it == this->values.end() ? std::string() : it->second;
	}

private:
	std::map<std::string, std::string> values;
};

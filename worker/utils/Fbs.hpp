#pragma once

#include <vector>

#include <flatbuffers/flatbuffers.h>

namespace Utils
{
	// Helpers for writing dumps into FlatBuffers tables.
	class Fbs
	{
	public:
		// The keys of a map of entities by string id, as a vector of strings.
		template<typename Map>
		static std::vector<flatbuffers::Offset<flatbuffers::String>> KeysOf(
		  flatbuffers::FlatBufferBuilder& builder, const Map& map)
		{
			std::vector<flatbuffers::Offset<flatbuffers::String>> keys;

			keys.reserve(map.size());

			for (const auto& entry : map)
			{
				keys.push_back(builder.CreateString(entry.first));
			}

			return keys;
		}
	};
} // namespace Utils

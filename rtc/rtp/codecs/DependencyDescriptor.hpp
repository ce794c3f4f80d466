#pragma once

#include <cstddef>
#include <cstdint>

namespace RTC::RTP::Codecs
{
	// The AV1 dependency-descriptor header extension. Only the interface the
	// packet implements is declared here; parsing comes with the AV1 codec.
	class DependencyDescriptor
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// The descriptor rewrote itself; `data` holds its new bytes.
			virtual void OnDependencyDescriptorUpdated(const uint8_t* data, size_t length) = 0;
		};
	};
} // namespace RTC::RTP::Codecs

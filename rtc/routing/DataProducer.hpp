#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// One inbound data channel of an endpoint, owned by the transport it was
	// produced on.
	//
	// Only what the transport base and the router rely on is here: the id, its
	// state and the interface through which a data producer reports to its transport.
	class DataProducer
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// A message of `len` bytes came over the control channel.
			virtual void OnDataProducerReceiveData(DataProducer* dataProducer, size_t len) = 0;
			virtual void OnDataProducerMessageReceived(
				DataProducer* dataProducer, const uint8_t* msg, size_t len, uint32_t ppid,
				std::vector<uint16_t>& subchannels, std::optional<uint16_t> requiredSubchannel) = 0;
			virtual void OnDataProducerPaused(DataProducer* dataProducer) = 0;
			virtual void OnDataProducerResumed(DataProducer* dataProducer) = 0;
		};

	protected:
		explicit DataProducer(const std::string& dataProducerId) : id(dataProducerId) {}

	public:
		DataProducer(const DataProducer&) = delete;
		DataProducer& operator=(const DataProducer&) = delete;
		virtual ~DataProducer() = default;

	public:
		virtual bool IsPaused() const = 0;

	public:
		const std::string id;
	};
} // namespace RTC

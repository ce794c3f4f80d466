#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace RTC
{
	// One outbound data channel towards an endpoint, owned by the transport it
	// was consumed on.
	//
	// Only what the transport base and the router rely on is here: the id, the
	// operations they call and the interface through which a data consumer reports to its transport.
	class DataConsumer
	{
	public:
		class Listener
		{
		public:
			virtual ~Listener() = default;

		public:
			// `onDone` (sent, SCTP send buffer full), when given, goes with the
			// message: whoever finally sends or drops it calls it once and frees it.
			virtual void OnDataConsumerSendMessage(
				DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
				const std::function<void(bool, bool)>* onDone) = 0;
			// The transport removes and deletes the data consumer inside this call.
			virtual void OnDataConsumerDataProducerClosed(DataConsumer* dataConsumer) = 0;
		};

	protected:
		explicit DataConsumer(const std::string& dataConsumerId) : id(dataConsumerId) {}

	public:
		DataConsumer(const DataConsumer&) = delete;
		DataConsumer& operator=(const DataConsumer&) = delete;
		virtual ~DataConsumer() = default;

	public:
		virtual void TransportConnected() = 0;
		virtual void TransportDisconnected() = 0;
		virtual void DataProducerPaused() = 0;
		virtual void DataProducerResumed() = 0;
		// Emits the data-producer-closed event and reports to the transport,
		// which deletes the data consumer inside that call.
		virtual void DataProducerClosed() = 0;
		// Applies the data consumer's own filters; `onDone` as in the listener.
		virtual void SendMessage(
			const uint8_t* msg, size_t len, uint32_t ppid, std::vector<uint16_t>& subchannels,
			std::optional<uint16_t> requiredSubchannel,
			const std::function<void(bool, bool)>* onDone = nullptr) = 0;

	public:
		const std::string id;
	};
} // namespace RTC

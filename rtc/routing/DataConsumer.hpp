#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <flatbuffers/flatbuffers.h>

#include "FBS/dataConsumer_generated.h"
#include "FBS/transport_generated.h"

#include "channel/ChannelSocket.hpp"
#include "rtc/Shared.hpp"
#include "rtc/routing/DataProducer.hpp"
#include "rtc/rtp/SctpStreamParameters.hpp"

namespace RTC
{
	class SctpAssociation;

	// One outbound data channel towards an endpoint, owned by the transport it
	// was consumed on: it takes the messages of one data producer of the router
	// (or given by "dataConsumer.send"), decides whether each goes out, and
	// hands it to its transport, which sends it over its SCTP association or as
	// a notification on the channel.
	class DataConsumer : public Channel::ChannelSocket::RequestHandler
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

	public:
		// `association` is the transport's, null when it has none. Throws
		// QuorvelTypeError for a request it cannot honour and the registry's
		// QuorvelError when the id is taken.
		DataConsumer(
			RTC::Shared* services, const std::string& dataConsumerId,
			const std::string& consumedDataProducerId, RTC::SctpAssociation* association, Listener* owner,
			const FBS::Transport::ConsumeDataRequest* data, size_t maxMessageLength);
		DataConsumer(const DataConsumer&) = delete;
		DataConsumer& operator=(const DataConsumer&) = delete;
		~DataConsumer() override;

	public:
		RTC::DataProducer::Type GetType() const { return this->type; }
		// Meaningful for type sctp only.
		const RTC::SctpStreamParameters& GetSctpStreamParameters() const
		{
			return this->sctpStreamParameters;
		}
		const std::string& GetLabel() const { return this->label; }
		const std::string& GetProtocol() const { return this->protocol; }
		bool IsActive() const;
		flatbuffers::Offset<FBS::DataConsumer::DumpResponse>
		FillBuffer(flatbuffers::FlatBufferBuilder& builder) const;
		flatbuffers::Offset<FBS::DataConsumer::GetStatsResponse>
		FillBufferStats(flatbuffers::FlatBufferBuilder& builder) const;

		// The state its transport, its SCTP association and its router report.
		void TransportConnected() { this->transportConnected = true; }
		void TransportDisconnected() { this->transportConnected = false; }
		void SctpAssociationConnected() { this->sctpAssociationConnected = true; }
		void SctpAssociationClosed() { this->sctpAssociationConnected = false; }
		void DataProducerPaused();
		void DataProducerResumed();
		// Emits the data-producer-closed event and reports to the transport,
		// which deletes the data consumer inside that call.
		void DataProducerClosed();
		void SctpAssociationBufferedAmount(uint32_t newBufferedAmount);
		void SctpAssociationSendBufferFull();

		// Applies this data consumer's state, filters and size limit; true when
		// the message went to the transport. `onDone` as in the listener: a
		// dropped message calls it with (false, false).
		bool SendMessage(
			const uint8_t* msg, size_t len, uint32_t ppid,
			const std::vector<uint16_t>& messageSubchannels, std::optional<uint16_t> requiredSubchannel,
			const std::function<void(bool, bool)>* onDone = nullptr);

		// Channel::ChannelSocket::RequestHandler.
	public:
		void HandleRequest(Channel::ChannelRequest* request) override;

	private:
		bool PassesSubchannels(
			const std::vector<uint16_t>& messageSubchannels,
			std::optional<uint16_t> requiredSubchannel) const;
		flatbuffers::Offset<flatbuffers::Vector<uint16_t>>
		FillSubchannels(flatbuffers::FlatBufferBuilder& builder) const;
		void GetBufferedAmount(Channel::ChannelRequest* request);
		void SetBufferedAmountLowThreshold(Channel::ChannelRequest* request);
		void Send(Channel::ChannelRequest* request);
		void EmitBufferedAmountLow();

	public:
		const std::string id;
		const std::string dataProducerId;

	private:
		RTC::Shared* shared { nullptr };
		RTC::SctpAssociation* sctpAssociation { nullptr };
		Listener* listener { nullptr };
		size_t maxMessageSize { 0u };
		RTC::DataProducer::Type type { RTC::DataProducer::Type::SCTP };
		RTC::SctpStreamParameters sctpStreamParameters;
		std::string label;
		std::string protocol;
		absl::flat_hash_set<uint16_t> subchannels;
		bool transportConnected { false };
		bool sctpAssociationConnected { false };
		bool paused { false };
		bool dataProducerPaused { false };
		bool dataProducerClosed { false };
		// Handed to the transport, whether or not it could send them.
		uint64_t messagesSent { 0u };
		uint64_t bytesSent { 0u };
		// As the association last reported it; it reports every change.
		uint32_t bufferedAmount { 0u };
		uint32_t bufferedAmountLowThreshold { 0u };
		// Emit the low event at the next report at or below the threshold,
		// whatever the previous amount.
		bool bufferedAmountLowArmed { false };
	};
} // namespace RTC

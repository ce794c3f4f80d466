#define QV_CLASS "RTC::Transport"

#include "rtc/routing/Transport.hpp"

#include <algorithm>
#include <cinttypes>
#include <limits>
#include <memory>
#include <utility>

#include "channel/ChannelNotification.hpp"
#include "channel/ChannelRequest.hpp"
#include "rtc/routing/PipeConsumer.hpp"
#include "rtc/routing/SimpleConsumer.hpp"
#include "rtc/routing/SimulcastConsumer.hpp"
#include "rtc/routing/SvcConsumer.hpp"
#include "rtc/rtcp/CompoundPacket.hpp"
#include "rtc/rtcp/DelaySinceLastRr.hpp"
#include "rtc/rtcp/ExtendedReportPacket.hpp"
#include "rtc/rtcp/FeedbackItemsPacket.hpp"
#include "rtc/rtcp/FeedbackPsAfbPacket.hpp"
#include "rtc/rtcp/FeedbackPsFirItem.hpp"
#include "rtc/rtcp/FeedbackPsRembPacket.hpp"
#include "rtc/rtcp/FeedbackRtpTransportPacket.hpp"
#include "rtc/rtcp/Packet.hpp"
#include "rtc/rtcp/ReceiverReferenceTime.hpp"
#include "rtc/rtcp/ReceiverReportPacket.hpp"
#include "rtc/rtcp/SenderReportPacket.hpp"
#include "rtc/rtcp/SerializationBuffer.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "rtc/transports/SctpAssociation.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/QuorvelError.hpp"
#include "worker/utils/Crypto.hpp"
#include "worker/utils/Fbs.hpp"

namespace RTC
{
	namespace
	{
		// Turns an SSRC-to-consumer map into dump entries that pair each SSRC with its consumer's
		// id; entries follow the hash map's iteration order, which is unspecified, so two dumps
		// may list them differently.
		std::vector<flatbuffers::Offset<FBS::Common::Uint32String>> SsrcsOf(
			flatbuffers::FlatBufferBuilder& builder,
			const absl::flat_hash_map<uint32_t, RTC::Consumer*>& map)
		{
			std::vector<flatbuffers::Offset<FBS::Common::Uint32String>> entries;

			entries.reserve(map.size());

			for (const auto& [ssrc, consumer] : map)
			{
				entries.push_back(
					FBS::Common::CreateUint32StringDirect(builder, ssrc, consumer->id.c_str()));
			}

			return entries;
		}

		// Feedback types are compared as whole strings; their parameter is not
		// looked at.
		bool TransportHasCodecWithFeedback(
			const std::vector<RTC::RtpCodecParameters>& codecs, const char* feedbackType)
		{
			// Gives true as soon as one codec lists the type, and false for an empty codec list or
			// when no codec has any feedback.
			return std::any_of(
				codecs.begin(), codecs.end(),
				[feedbackType](const RTC::RtpCodecParameters& codec)
				{
					return std::any_of(
						codec.rtcpFeedback.begin(), codec.rtcpFeedback.end(),
						[feedbackType](const RTC::RtcpFeedback& fb) { return fb.type == feedbackType; });
				});
		}

		// 0 means "not learnt" and is left out of the dump.
		flatbuffers::Optional<uint8_t> LearntId(uint8_t id)
		{
			return id == 0u ? flatbuffers::Optional<uint8_t>() : flatbuffers::Optional<uint8_t>(id);
		}

		// The schema counts the association's states from 0.
		FBS::SctpAssociation::SctpState SctpStateToFbs(RTC::SctpAssociation::SctpState state)
		{
			return static_cast<FBS::SctpAssociation::SctpState>(static_cast<uint8_t>(state) - 1u);
		}

		flatbuffers::Optional<FBS::SctpAssociation::SctpState>
		SctpStateOf(const RTC::SctpAssociation* sctpAssociation)
		{
			// A transport without SCTP reports no state at all in dumps and stats, rather than a
			// closed one.
			if (!sctpAssociation)
			{
				return flatbuffers::nullopt;
			}

			return SctpStateToFbs(sctpAssociation->GetState());
		}

		// Bitrate limits keep 0 for unlimited, which is reported as an absent field instead of as
		// 0.
		flatbuffers::Optional<uint32_t> Limit(uint32_t bitrate)
		{
			return bitrate == 0u ? flatbuffers::Optional<uint32_t>()
													 : flatbuffers::Optional<uint32_t>(bitrate);
		}
	} // namespace

	// Direct mode takes its message size from maxMessageSize while SCTP takes it from
	// maxSctpMessageSize, and the two cannot combine because enabling SCTP on a direct transport
	// throws. Every check that can throw runs before the association is allocated, so a rejected
	// option set leaves nothing to free.
	Transport::Transport(
		RTC::Shared* services, const std::string& transportId, Listener* owner,
		const FBS::Transport::Options* options)
			: id(transportId), shared(services), listener(owner)
	{
		this->direct = options->direct();

		if (this->direct)
		{
			this->maxMessageSize = options->maxMessageSize();
		}

		this->initialAvailableOutgoingBitrate = options->initialAvailableOutgoingBitrate();

		if (options->enableSctp())
		{
			if (this->direct)
			{
				ThrowTypeError("cannot enable SCTP in a direct Transport");
			}

			const auto* numSctpStreams = options->numSctpStreams();

			if (!numSctpStreams)
			{
				ThrowTypeError("numSctpStreams missing");
			}

			if (!options->maxSctpMessageSize().has_value())
			{
				ThrowTypeError("maxSctpMessageSize missing");
			}

			// The association, and every data producer and data consumer created later, are given
			// this size.
			this->maxMessageSize = options->maxSctpMessageSize().value();

			const size_t sctpSendBufferSize = options->sctpSendBufferSize();

			// Checked before the association is built, so a too-large buffer throws with nothing
			// allocated.
			if (sctpSendBufferSize > MaxSctpSendBufferSize)
			{
				ThrowTypeError("wrong sctpSendBufferSize (maximum value exceeded)");
			}

			// The association calls back into this transport as its listener for outgoing data,
			// state changes and received messages, so it must not outlive it; the destructor
			// deletes it.
			this->sctpAssociation = new RTC::SctpAssociation(
				this, numSctpStreams->OS(), numSctpStreams->MIS(), this->maxMessageSize, sctpSendBufferSize,
				options->isDataChannel());
		}

		// Connected starts this timer and Disconnected stops it; OnTimer only reacts to this
		// handle.
		this->rtcpTimer = std::make_unique<TimerHandle>(this);
	}

	// Deletes every entity without telling the listener; CloseProducersAndConsumers is the variant
	// that reports each one before deleting it. Producers go before consumers and data producers
	// before data consumers.
	Transport::~Transport()
	{
		for (auto& [producerId, producer] : this->mapProducers)
		{
			delete producer;
		}
		this->mapProducers.clear();

		for (auto& [consumerId, consumer] : this->mapConsumers)
		{
			delete consumer;
		}
		this->mapConsumers.clear();
		// These maps only hold pointers into mapConsumers, so after the deletes they would dangle;
		// clearing them here sends no SendStreamClosed, unlike ForgetConsumerSsrcs.
		this->mapSsrcConsumer.clear();
		this->mapRtxSsrcConsumer.clear();

		for (auto& [dataProducerId, dataProducer] : this->mapDataProducers)
		{
			delete dataProducer;
		}
		this->mapDataProducers.clear();

		for (auto& [dataConsumerId, dataConsumer] : this->mapDataConsumers)
		{
			delete dataConsumer;
		}
		this->mapDataConsumers.clear();

		// Its closing packet (an ABORT) has nowhere to go: the concrete
		// transport is gone.
		this->destroying = true;

		// Deleted after the data consumers, which were handed this association in ConsumeData.
		delete this->sctpAssociation;
		this->sctpAssociation = nullptr;
	}

	// Same teardown order as the destructor, but each entity is reported to the listener before it
	// is deleted, so the listener always receives a pointer that is still valid.
	void Transport::CloseProducersAndConsumers()
	{
		// A producer's consumers on other transports hear of its closing through
		// the router here, and leave their own transports before this one goes.
		for (auto& [producerId, producer] : this->mapProducers)
		{
			this->listener->OnTransportProducerClosed(this, producer);

			delete producer;
		}
		this->mapProducers.clear();

		for (auto& [consumerId, consumer] : this->mapConsumers)
		{
			this->listener->OnTransportConsumerClosed(this, consumer);

			delete consumer;
		}
		this->mapConsumers.clear();
		// Cleared in bulk without the per-SSRC SendStreamClosed calls that ForgetConsumerSsrcs
		// makes.
		this->mapSsrcConsumer.clear();
		this->mapRtxSsrcConsumer.clear();

		for (auto& [dataProducerId, dataProducer] : this->mapDataProducers)
		{
			this->listener->OnTransportDataProducerClosed(this, dataProducer);

			delete dataProducer;
		}
		this->mapDataProducers.clear();

		for (auto& [dataConsumerId, dataConsumer] : this->mapDataConsumers)
		{
			this->listener->OnTransportDataConsumerClosed(this, dataConsumer);

			delete dataConsumer;
		}
		this->mapDataConsumers.clear();
	}

	// Every nested vector and table is built before the top-level dump, as the flatbuffers builder
	// needs child objects finished before the table that refers to them.
	flatbuffers::Offset<FBS::Transport::Dump>
	Transport::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto producerIds = Utils::Fbs::KeysOf(builder, this->mapProducers);
		const auto consumerIds = Utils::Fbs::KeysOf(builder, this->mapConsumers);
		const auto mapSsrcConsumerId = SsrcsOf(builder, this->mapSsrcConsumer);
		const auto mapRtxSsrcConsumerId = SsrcsOf(builder, this->mapRtxSsrcConsumer);
		const auto dataProducerIds = Utils::Fbs::KeysOf(builder, this->mapDataProducers);
		const auto dataConsumerIds = Utils::Fbs::KeysOf(builder, this->mapDataConsumers);
		const auto& ids = this->recvRtpHeaderExtensionIds;
		// The learnt dependency-descriptor id is not dumped.
		const auto recvRtpHeaderExtensions = FBS::Transport::CreateRecvRtpHeaderExtensions(
			builder, LearntId(ids.mid), LearntId(ids.rid), LearntId(ids.rrid), LearntId(ids.absSendTime),
			LearntId(ids.transportWideCc01));
		const auto rtpListenerOffset = this->rtpListener.FillBuffer(builder);
		// An offset of 0 leaves the optional field unset when SCTP is disabled; the association
		// dump and its state below follow the same rule.
		const auto sctpListenerOffset =
			this->sctpAssociation ? this->sctpListener.FillBuffer(builder) : 0;
		// Only the enabled trace types are listed, PROBATION before BWE, so an empty list means
		// tracing is off.
		std::vector<FBS::Transport::TraceEventType> traceEventTypesList;

		if (this->traceEventTypes.probation)
		{
			traceEventTypesList.push_back(FBS::Transport::TraceEventType::PROBATION);
		}
		if (this->traceEventTypes.bwe)
		{
			traceEventTypesList.push_back(FBS::Transport::TraceEventType::BWE);
		}

		return FBS::Transport::CreateDumpDirect(
			builder, this->id.c_str(), this->direct, &producerIds, &consumerIds, &mapSsrcConsumerId,
			&mapRtxSsrcConsumerId, &dataProducerIds, &dataConsumerIds, recvRtpHeaderExtensions,
			rtpListenerOffset, static_cast<uint32_t>(this->maxMessageSize),
			this->sctpAssociation ? this->sctpAssociation->FillBuffer(builder) : 0,
			SctpStateOf(this->sctpAssociation), sctpListenerOffset, &traceEventTypesList);
	}

	// Every rate is computed against the same nowMs, so all figures in one response cover the same
	// moment. Estimates and loss values stay absent when the matching congestion-control object
	// has not been created.
	flatbuffers::Offset<FBS::Transport::Stats>
	Transport::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		const uint64_t nowMs = DepLibUV::NowMs();
		flatbuffers::Optional<uint32_t> availableOutgoingBitrate;
		flatbuffers::Optional<uint32_t> availableIncomingBitrate;
		flatbuffers::Optional<double> rtpPacketLossReceived;
		flatbuffers::Optional<double> rtpPacketLossSent;

		if (this->tccClient)
		{
			availableOutgoingBitrate = this->tccClient->GetAvailableBitrate();
			rtpPacketLossSent = this->tccClient->GetPacketLoss();
		}

		if (this->tccServer)
		{
			// With a transport-cc server the incoming estimate is reported as 0 instead of being
			// left absent; only REMB yields a value here.
			availableIncomingBitrate = this->tccServer->GetBweType() == RTC::BweType::REMB
																	 ? this->tccServer->GetAvailableBitrate()
																	 : 0u;
			rtpPacketLossReceived = this->tccServer->GetPacketLoss();
		}

		return FBS::Transport::CreateStatsDirect(
			builder, this->id.c_str(), nowMs, SctpStateOf(this->sctpAssociation),
			this->recvTransmission.GetBytes(), this->recvTransmission.GetRate(nowMs),
			this->sendTransmission.GetBytes(), this->sendTransmission.GetRate(nowMs),
			this->recvRtpTransmission.GetBytes(), this->recvRtpTransmission.GetBitrate(nowMs),
			this->sendRtpTransmission.GetBytes(), this->sendRtpTransmission.GetBitrate(nowMs),
			this->recvRtxTransmission.GetBytes(), this->recvRtxTransmission.GetBitrate(nowMs),
			this->sendRtxTransmission.GetBytes(), this->sendRtxTransmission.GetBitrate(nowMs),
			this->sendProbationTransmission.GetBytes(), this->sendProbationTransmission.GetBitrate(nowMs),
			availableOutgoingBitrate, availableIncomingBitrate, Limit(this->maxIncomingBitrate),
			Limit(this->maxOutgoingBitrate), Limit(this->minOutgoingBitrate), rtpPacketLossReceived,
			rtpPacketLossSent);
	}

	// The create handlers accept the request themselves with a response body, while the close
	// cases accept with an empty body only after the close returns. A close of an unknown id
	// throws from the lookup before Accept, so the caller never sees success for it.
	void Transport::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::TRANSPORT_SET_MAX_INCOMING_BITRATE:
			{
				SetMaxIncomingBitrate(request);

				break;
			}

			case FBS::Request::Method::TRANSPORT_SET_MAX_OUTGOING_BITRATE:
			{
				SetMaxOutgoingBitrate(request);

				break;
			}

			case FBS::Request::Method::TRANSPORT_SET_MIN_OUTGOING_BITRATE:
			{
				SetMinOutgoingBitrate(request);

				break;
			}

			case FBS::Request::Method::TRANSPORT_PRODUCE:
			{
				Produce(request);

				break;
			}

			case FBS::Request::Method::TRANSPORT_CONSUME:
			{
				Consume(request);

				break;
			}

			case FBS::Request::Method::TRANSPORT_PRODUCE_DATA:
			{
				ProduceData(request);

				break;
			}

			case FBS::Request::Method::TRANSPORT_CONSUME_DATA:
			{
				ConsumeData(request);

				break;
			}

			case FBS::Request::Method::TRANSPORT_ENABLE_TRACE_EVENT:
			{
				EnableTraceEvent(request);

				break;
			}

			case FBS::Request::Method::TRANSPORT_CLOSE_PRODUCER:
			{
				CloseProducer(
					request->GetBody<FBS::Transport::CloseProducerRequest>()->producerId()->str());
				request->Accept();

				break;
			}

			case FBS::Request::Method::TRANSPORT_CLOSE_CONSUMER:
			{
				CloseConsumer(
					request->GetBody<FBS::Transport::CloseConsumerRequest>()->consumerId()->str());
				request->Accept();

				break;
			}

			case FBS::Request::Method::TRANSPORT_CLOSE_DATA_PRODUCER:
			{
				CloseDataProducer(
					request->GetBody<FBS::Transport::CloseDataProducerRequest>()->dataProducerId()->str());
				request->Accept();

				break;
			}

			case FBS::Request::Method::TRANSPORT_CLOSE_DATA_CONSUMER:
			{
				CloseDataConsumer(
					request->GetBody<FBS::Transport::CloseDataConsumerRequest>()->dataConsumerId()->str());
				request->Accept();

				break;
			}

			default:
			{
				// Any other method throws with its name, so it cannot be mistaken for an accepted
				// request.
				ThrowError("unknown method '%s'", request->methodName.c_str());
			}
		}
	}

	void Transport::HandleNotification(Channel::ChannelNotification* notification)
	{
		// No notification is handled at this level; each one is only logged as unknown.
		LogError("unknown event '%s'", notification->eventName.c_str());
	}

	// Takes ownership of the packet and deletes it on every path. The congestion-control server
	// sees every packet, including one no producer claims, so its estimate covers all incoming
	// RTP.
	void Transport::ReceiveRtpPacket(RTC::RTP::Packet* packet)
	{
		// So that its MID, RID and congestion-control readers work.
		packet->AssignExtensionIds(this->recvRtpHeaderExtensionIds);

		if (this->tccServer)
		{
			this->tccServer->IncomingPacket(DepLibUV::NowMs(), packet);
		}

		auto* producer = this->rtpListener.GetProducer(packet);

		if (!producer)
		{
			LogWarnTag(
				rtp, "no suitable Producer for received RTP packet [ssrc:%u, payloadType:%hhu]",
				packet->GetSsrc(), packet->GetPayloadType());

			// The concrete transport may drop what it keeps for the SSRC.
			RecvStreamClosed(packet->GetSsrc());

			delete packet;

			return;
		}

		// Read before the producer rewrites the packet: the counters take the
		// bytes that arrived.
		const uint32_t ssrc = packet->GetSsrc();
		const size_t length = packet->GetLength();
		const bool paddingOnly = packet->GetPayloadLength() == 0;

		// The producer reports media, retransmission or discarded; only the first two count as
		// received RTP, split between the media and RTX counters, and a discarded packet is not
		// counted at all.
		switch (producer->ReceiveRtpPacket(packet))
		{
			case RTC::Producer::ReceiveRtpPacketResult::MEDIA:
			{
				this->recvRtpTransmission.Update(length, paddingOnly);

				break;
			}

			case RTC::Producer::ReceiveRtpPacketResult::RETRANSMISSION:
			{
				this->recvRtxTransmission.Update(length, paddingOnly);

				break;
			}

			case RTC::Producer::ReceiveRtpPacketResult::DISCARDED:
			{
				// A stream the producer receives keeps what the concrete transport
				// holds for it: dropping its SRTP state over one packet would reset
				// the rollover counter, and every later packet would fail to decrypt.
				const auto& rtpStreams = producer->GetRtpStreams();
				// Matches the packet's SSRC against both the media SSRC and, when there is one,
				// the RTX SSRC of each stream the producer receives.
				const bool received = std::any_of(
					rtpStreams.begin(), rtpStreams.end(),
					[ssrc](const auto& entry)
					{
						return entry.first->GetSsrc() == ssrc ||
									 (entry.first->HasRtx() && entry.first->GetRtxSsrc() == ssrc);
					});

				if (!received)
				{
					RecvStreamClosed(ssrc);
				}

				break;
			}
		}

		// Deleted whatever the result, so nothing downstream may keep this pointer after
		// ReceiveRtpPacket returns.
		delete packet;
	}

	// Walks the compound packet's chain; next is read before the current packet is handled and
	// deleted, because the packet cannot be asked for its successor after it is freed.
	void Transport::ReceiveRtcpPacket(RTC::RTCP::Packet* packet)
	{
		while (packet)
		{
			auto* next = packet->GetNext();

			HandleRtcpPacket(packet);

			delete packet;

			packet = next;
		}
	}

	void Transport::ReceiveSctpData(const uint8_t* data, size_t len)
	{
		// Without an association, SCTP bytes are dropped with only a debug log.
		if (!this->sctpAssociation)
		{
			LogDebugTag(sctp, "ignoring SCTP packet (SCTP not enabled)");

			return;
		}

		this->sctpAssociation->ProcessSctpData(data, len);
	}

	// Tells every consumer and data consumer, then the association, starts the RTCP timer once for
	// FirstRtcpIntervalMs (OnTimer rearms it after each round), and finally the congestion-control
	// objects if they exist.
	void Transport::Connected()
	{
		for (auto& [consumerId, consumer] : this->mapConsumers)
		{
			consumer->TransportConnected();
		}

		for (auto& [dataConsumerId, dataConsumer] : this->mapDataConsumers)
		{
			dataConsumer->TransportConnected();
		}

		if (this->sctpAssociation)
		{
			this->sctpAssociation->TransportConnected();
		}

		this->rtcpTimer->Start(FirstRtcpIntervalMs, 0u);

		if (this->tccClient)
		{
			this->tccClient->TransportConnected();
		}

		if (this->tccServer)
		{
			this->tccServer->TransportConnected();
		}
	}

	// Mirror of Connected; stopping the timer means no RTCP rounds are built while there is no
	// network path.
	void Transport::Disconnected()
	{
		for (auto& [consumerId, consumer] : this->mapConsumers)
		{
			consumer->TransportDisconnected();
		}

		for (auto& [dataConsumerId, dataConsumer] : this->mapDataConsumers)
		{
			dataConsumer->TransportDisconnected();
		}

		if (this->sctpAssociation)
		{
			this->sctpAssociation->TransportDisconnected();
		}

		this->rtcpTimer->Stop();

		if (this->tccClient)
		{
			this->tccClient->TransportDisconnected();
		}

		if (this->tccServer)
		{
			this->tccServer->TransportDisconnected();
		}
	}

	// Returns null for an unknown SSRC; RTX SSRCs are kept apart in mapRtxSsrcConsumer, which
	// GetConsumerByRtxSsrc searches.
	RTC::Consumer* Transport::GetConsumerByMediaSsrc(uint32_t ssrc) const
	{
		auto it = this->mapSsrcConsumer.find(ssrc);

		return it == this->mapSsrcConsumer.end() ? nullptr : it->second;
	}

	RTC::Consumer* Transport::GetConsumerByRtxSsrc(uint32_t ssrc) const
	{
		auto it = this->mapRtxSsrcConsumer.find(ssrc);

		return it == this->mapRtxSsrcConsumer.end() ? nullptr : it->second;
	}

	// Fills compound packets with consumer reports first and producer reports after. GetRtcp
	// returns false when the current packet has no room; the full packet is sent and the same
	// entity is asked again with a fresh one, so it is not skipped.
	void Transport::SendRtcp(uint64_t nowMs)
	{
		auto packet = std::make_unique<RTC::RTCP::CompoundPacket>();

		for (auto& [consumerId, consumer] : this->mapConsumers)
		{
			if (consumer->GetRtcp(packet.get(), nowMs))
			{
				continue;
			}

			// Full: this one goes out and the consumer adds to the next.
			SendRtcpCompoundPacket(packet.get());

			// Reassigning the unique_ptr frees the packet that was just sent.
			packet = std::make_unique<RTC::RTCP::CompoundPacket>();

			consumer->GetRtcp(packet.get(), nowMs);
		}

		for (auto& [producerId, producer] : this->mapProducers)
		{
			if (producer->GetRtcp(packet.get(), nowMs))
			{
				continue;
			}

			SendRtcpCompoundPacket(packet.get());

			packet = std::make_unique<RTC::RTCP::CompoundPacket>();

			producer->GetRtcp(packet.get(), nowMs);
		}

		// SDES chunks or XR blocks alone do not go out.
		if (packet->HasSenderReport() || packet->HasReceiverReport())
		{
			SendRtcpCompoundPacket(packet.get());
		}
	}

	// Dispatches one packet of a compound by type; the caller deletes it right after, so no
	// handler may keep the pointer.
	void Transport::HandleRtcpPacket(RTC::RTCP::Packet* packet)
	{
		switch (packet->GetType())
		{
			case RTC::RTCP::Type::SR:
			{
				// Sender reports describe streams that producers receive, so they go to the RTP
				// listener's producers.
				ReceiveRtcpSenderReports(static_cast<RTC::RTCP::SenderReportPacket*>(packet));

				break;
			}

			case RTC::RTCP::Type::RR:
			{
				HandleReceiverReportPacket(packet);

				break;
			}

			case RTC::RTCP::Type::SDES:
			{
				break;
			}

			case RTC::RTCP::Type::BYE:
			{
				LogDebugTag(rtcp, "ignoring received RTCP BYE");

				break;
			}

			case RTC::RTCP::Type::RTPFB:
			{
				HandleFeedbackRtpPacket(packet);

				break;
			}

			case RTC::RTCP::Type::PSFB:
			{
				HandleFeedbackPsPacket(packet);

				break;
			}

			case RTC::RTCP::Type::XR:
			{
				// An XR packet is scanned twice: once for receiver reference times, which go to
				// consumers, and once for DLRR blocks, which go to producers.
				HandleExtendedReportPacket(packet);
				ReceiveRtcpExtendedReport(static_cast<RTC::RTCP::ExtendedReportPacket*>(packet));

				break;
			}

			default:
			{
				LogDebugTag(
					rtcp, "unhandled RTCP type received [type:%hhu]",
					static_cast<uint8_t>(packet->GetType()));
			}
		}
	}

	// Each report block goes to the consumer that sends that SSRC, then the whole packet goes to
	// the congestion-control client together with one round-trip time.
	void Transport::HandleReceiverReportPacket(RTC::RTCP::Packet* packet)
	{
		const auto* rr = static_cast<RTC::RTCP::ReceiverReportPacket*>(packet);

		for (auto it = rr->Begin(); it != rr->End(); ++it)
		{
			const auto* report = *it;
			auto* consumer = GetConsumerByMediaSsrc(report->GetSsrc());

			if (consumer)
			{
				consumer->ReceiveRtcpReceiverReport(report);

				continue;
			}

			// Reports about probation and RTX streams are expected and of no use.
			if (report->GetSsrc() != ProbationSsrc && !GetConsumerByRtxSsrc(report->GetSsrc()))
			{
				LogDebugTag(
					rtcp, "no Consumer found for received Receiver Report [ssrc:%" PRIu32 "]",
					report->GetSsrc());
			}
		}

		// Without a client, or without consumers to take an RTT from, the client part is skipped.
		if (!this->tccClient || this->mapConsumers.empty())
		{
			return;
		}

		// The RTT of the first active consumer in map order stands for the whole transport; when
		// none is active it stays 0.
		float rtt { 0.0f };

		for (const auto& [consumerId, consumer] : this->mapConsumers)
		{
			if (consumer->IsActive())
			{
				rtt = consumer->GetRtt();

				break;
			}
		}

		// The client receives the whole packet, including blocks about SSRCs no consumer matched.
		this->tccClient->ReceiveRtcpReceiverReport(rr, rtt, static_cast<int64_t>(DepLibUV::NowMs()));
	}

	// A packet with no consumer for its media SSRC is dropped here unless it is transport-wide
	// feedback, or concerns the probation SSRC while that SSRC is registered as some consumer's
	// RTX SSRC; such a NACK still finds no media consumer in the switch below and is only logged.
	void Transport::HandleFeedbackRtpPacket(RTC::RTCP::Packet* packet)
	{
		auto* feedback = static_cast<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>*>(packet);
		auto* consumer = GetConsumerByMediaSsrc(feedback->GetMediaSsrc());
		const auto messageType = feedback->GetMessageType();

		if (
			!consumer && messageType != RTC::RTCP::FeedbackRtp::MessageType::TCC &&
			!(feedback->GetMediaSsrc() == ProbationSsrc && GetConsumerByRtxSsrc(ProbationSsrc)))
		{
			LogDebugTag(
				rtcp,
				"no Consumer found for received Feedback packet [sender ssrc:%" PRIu32
				", media ssrc:%" PRIu32 "]",
				feedback->GetSenderSsrc(), feedback->GetMediaSsrc());

			return;
		}

		switch (messageType)
		{
			case RTC::RTCP::FeedbackRtp::MessageType::TCC:
			{
				// Transport-wide feedback belongs to the connection, not to one stream, and is
				// ignored when no client exists.
				if (this->tccClient)
				{
					this->tccClient->ReceiveRtcpTransportFeedback(
						static_cast<RTC::RTCP::FeedbackRtpTransportPacket*>(packet));
				}

				break;
			}

			case RTC::RTCP::FeedbackRtp::MessageType::NACK:
			{
				if (!consumer)
				{
					LogDebugTag(
						rtcp,
						"no Consumer found for received NACK Feedback packet [sender ssrc:%" PRIu32
						", media ssrc:%" PRIu32 "]",
						feedback->GetSenderSsrc(), feedback->GetMediaSsrc());

					break;
				}

				consumer->ReceiveNack(static_cast<RTC::RTP::RtpStreamSend::NackPacket*>(packet));

				break;
			}

			default:
			{
				LogDebugTag(
					rtcp,
					"ignoring unsupported %s Feedback packet [sender ssrc:%" PRIu32 ", media ssrc:%" PRIu32
					"]",
					RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackRtp>::MessageTypeToString(messageType)
						.c_str(),
					feedback->GetSenderSsrc(), feedback->GetMediaSsrc());
			}
		}
	}

	// PLI and FIR become key-frame requests to the consumer of the named SSRC, REMB feeds a
	// REMB-based client, and everything else is logged. PLI names one media SSRC in its header
	// while FIR lists one SSRC per item, so a single FIR can reach several consumers.
	void Transport::HandleFeedbackPsPacket(RTC::RTCP::Packet* packet)
	{
		auto* feedback = static_cast<RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>*>(packet);
		const auto messageType = feedback->GetMessageType();

		switch (messageType)
		{
			case RTC::RTCP::FeedbackPs::MessageType::PLI:
			{
				// Requests for the probation SSRC are dropped without a log.
				if (feedback->GetMediaSsrc() == ProbationSsrc)
				{
					break;
				}

				auto* consumer = GetConsumerByMediaSsrc(feedback->GetMediaSsrc());

				if (!consumer)
				{
					LogDebugTag(
						rtcp,
						"no Consumer found for received PLI Feedback packet [sender ssrc:%" PRIu32
						", media ssrc:%" PRIu32 "]",
						feedback->GetSenderSsrc(), feedback->GetMediaSsrc());

					break;
				}

				LogDebugTag(
					rtcp,
					"PLI received, requesting key frame for Consumer [sender ssrc:%" PRIu32
					", media ssrc:%" PRIu32 "]",
					feedback->GetSenderSsrc(), feedback->GetMediaSsrc());

				consumer->ReceiveKeyFrameRequest(messageType, feedback->GetMediaSsrc());

				break;
			}

			case RTC::RTCP::FeedbackPs::MessageType::FIR:
			{
				const auto* fir =
					static_cast<RTC::RTCP::FeedbackPsItemsPacket<RTC::RTCP::FeedbackPsFirItem>*>(packet);

				for (auto it = fir->Begin(); it != fir->End(); ++it)
				{
					const uint32_t itemSsrc = (*it)->GetSsrc();

					if (itemSsrc == ProbationSsrc)
					{
						continue;
					}

					auto* consumer = GetConsumerByMediaSsrc(itemSsrc);

					if (!consumer)
					{
						LogDebugTag(
							rtcp,
							"no Consumer found for received FIR Feedback packet [sender ssrc:%" PRIu32
							", media ssrc:%" PRIu32 ", item ssrc:%" PRIu32 "]",
							feedback->GetSenderSsrc(), feedback->GetMediaSsrc(), itemSsrc);

						continue;
					}

					LogDebugTag(
						rtcp,
						"FIR received, requesting key frame for Consumer [sender ssrc:%" PRIu32
						", media ssrc:%" PRIu32 ", item ssrc:%" PRIu32 "]",
						feedback->GetSenderSsrc(), feedback->GetMediaSsrc(), itemSsrc);

					consumer->ReceiveKeyFrameRequest(messageType, itemSsrc);
				}

				break;
			}

			case RTC::RTCP::FeedbackPs::MessageType::AFB:
			{
				const auto* afb = static_cast<RTC::RTCP::FeedbackPsAfbPacket*>(packet);

				// A REMB means something only to a client that runs REMB.
				if (afb->GetApplication() == RTC::RTCP::FeedbackPsAfbPacket::Application::REMB)
				{
					if (this->tccClient && this->tccClient->GetBweType() == RTC::BweType::REMB)
					{
						// The REMB bitrate is read as 64 bits and clamped to the client's 32-bit
						// range; for example an estimate of 5000000000 bps becomes 4294967295,
						// while 2500000 passes unchanged.
						const uint64_t bitrate =
							static_cast<const RTC::RTCP::FeedbackPsRembPacket*>(afb)->GetBitrate();

						this->tccClient->ReceiveEstimatedBitrate(static_cast<uint32_t>(
							std::min<uint64_t>(bitrate, std::numeric_limits<uint32_t>::max())));
					}

					break;
				}

				LogDebugTag(
					rtcp,
					"ignoring unsupported %s Feedback PS AFB packet [sender ssrc:%" PRIu32
					", media ssrc:%" PRIu32 "]",
					RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>::MessageTypeToString(messageType)
						.c_str(),
					feedback->GetSenderSsrc(), feedback->GetMediaSsrc());

				break;
			}

			default:
			{
				LogDebugTag(
					rtcp,
					"ignoring unsupported %s Feedback packet [sender ssrc:%" PRIu32 ", media ssrc:%" PRIu32
					"]",
					RTC::RTCP::FeedbackPacket<RTC::RTCP::FeedbackPs>::MessageTypeToString(messageType)
						.c_str(),
					feedback->GetSenderSsrc(), feedback->GetMediaSsrc());
			}
		}
	}

	// Each receiver reference time block goes to every consumer, since the block carries no SSRC
	// to choose one by.
	void Transport::HandleExtendedReportPacket(RTC::RTCP::Packet* packet)
	{
		const auto* xr = static_cast<RTC::RTCP::ExtendedReportPacket*>(packet);

		for (auto it = xr->Begin(); it != xr->End(); ++it)
		{
			const auto* block = *it;

			// DLRR blocks concern the producers.
			if (block->GetType() != RTC::RTCP::ExtendedReportBlock::Type::RRT)
			{
				continue;
			}

			const auto* rrt = static_cast<const RTC::RTCP::ReceiverReferenceTime*>(block);

			for (auto& [consumerId, consumer] : this->mapConsumers)
			{
				consumer->ReceiveRtcpXrReceiverReferenceTime(rrt);
			}
		}
	}

	// A report for an SSRC no producer receives is logged and skipped; the rest of the packet is
	// still handled.
	void Transport::ReceiveRtcpSenderReports(const RTC::RTCP::SenderReportPacket* packet)
	{
		for (auto it = packet->Begin(); it != packet->End(); ++it)
		{
			auto* report = *it;
			auto* producer = this->rtpListener.GetProducer(report->GetSsrc());

			if (!producer)
			{
				LogDebugTag(
					rtcp, "no Producer found for received Sender Report [ssrc:%u]", report->GetSsrc());

				continue;
			}

			producer->ReceiveRtcpSenderReport(report);
		}
	}

	void Transport::ReceiveRtcpExtendedReport(RTC::RTCP::ExtendedReportPacket* packet)
	{
		for (auto it = packet->Begin(); it != packet->End(); ++it)
		{
			auto* block = *it;

			// Receiver reference times concern the consumers.
			if (block->GetType() != RTC::RTCP::ExtendedReportBlock::Type::DLRR)
			{
				continue;
			}

			auto* dlrr = static_cast<RTC::RTCP::DelaySinceLastRr*>(block);

			for (auto ssrcIt = dlrr->Begin(); ssrcIt != dlrr->End(); ++ssrcIt)
			{
				auto* ssrcInfo = *ssrcIt;

				// RFC 3611 section 4.5: a sub-block without SSRC speaks of the
				// packet's sender.
				if (ssrcInfo->GetSsrc() == 0u)
				{
					ssrcInfo->SetSsrc(packet->GetSsrc());
				}

				auto* producer = this->rtpListener.GetProducer(ssrcInfo->GetSsrc());

				if (!producer)
				{
					LogDebugTag(
						rtcp, "no Producer found for received Sender Extended Report [ssrc:%u]",
						ssrcInfo->GetSsrc());

					continue;
				}

				producer->ReceiveRtcpXrDelaySinceLastRr(ssrcInfo);
			}
		}
	}

	// Counts bytes producers report into the overall received figure, separate from the per-kind
	// RTP counters updated in ReceiveRtpPacket.
	void Transport::OnProducerReceiveData(RTC::Producer* /*producer*/, size_t len)
	{
		this->recvTransmission.Update(len, DepLibUV::NowMs());
	}

	// Routes the packet through ReceiveRtpPacket, which takes ownership and deletes it.
	void Transport::OnProducerReceiveRtpPacket(RTC::Producer* /*producer*/, RTC::RTP::Packet* packet)
	{
		ReceiveRtpPacket(packet);
	}

	// These producer callbacks forward to the owning listener, adding this transport as the first
	// argument.
	void Transport::OnProducerPaused(RTC::Producer* producer)
	{
		this->listener->OnTransportProducerPaused(this, producer);
	}

	void Transport::OnProducerResumed(RTC::Producer* producer)
	{
		this->listener->OnTransportProducerResumed(this, producer);
	}

	void Transport::OnProducerNewRtpStream(
		RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint32_t mappedSsrc)
	{
		this->listener->OnTransportProducerNewRtpStream(this, producer, rtpStream, mappedSsrc);
	}

	void Transport::OnProducerRtpStreamScore(
		RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, uint8_t score,
		uint8_t previousScore)
	{
		this->listener->OnTransportProducerRtpStreamScore(
			this, producer, rtpStream, score, previousScore);
	}

	void Transport::OnProducerRtcpSenderReport(
		RTC::Producer* producer, RTC::RTP::RtpStreamRecv* rtpStream, bool first)
	{
		this->listener->OnTransportProducerRtcpSenderReport(this, producer, rtpStream, first);
	}

	void Transport::OnProducerRtpPacketReceived(RTC::Producer* producer, RTC::RTP::Packet* packet)
	{
		this->listener->OnTransportProducerRtpPacketReceived(this, producer, packet);
	}

	// RTCP built by a producer is sent at once rather than waiting for the next timer round.
	void Transport::OnProducerSendRtcpPacket(RTC::Producer* /*producer*/, RTC::RTCP::Packet* packet)
	{
		SendRtcpPacket(packet);
	}

	// The listener writes its answer into the reference argument, which the producer reads after
	// this returns.
	void Transport::OnProducerNeedWorstRemoteFractionLost(
		RTC::Producer* producer, uint32_t mappedSsrc, uint8_t& worstRemoteFractionLost)
	{
		this->listener->OnTransportNeedWorstRemoteFractionLost(
			this, producer, mappedSsrc, worstRemoteFractionLost);
	}

	// Stamps the absolute send time at the moment of sending, then takes the congestion-control
	// path, which may also add a transport-wide sequence number.
	void Transport::OnConsumerSendRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet)
	{
		const uint64_t nowMs = DepLibUV::NowMs();

		packet->UpdateAbsSendTime(nowMs);

		SendRtpPacketWithTcc(consumer, packet, nowMs, nullptr);

		// Counted whether or not the packet could leave.
		this->sendRtpTransmission.Update(packet);
	}

	// Same path as media, but counted as retransmission traffic.
	void Transport::OnConsumerRetransmitRtpPacket(RTC::Consumer* consumer, RTC::RTP::Packet* packet)
	{
		const uint64_t nowMs = DepLibUV::NowMs();

		packet->UpdateAbsSendTime(nowMs);

		SendRtpPacketWithTcc(consumer, packet, nowMs, nullptr);

		this->sendRtxTransmission.Update(packet);
	}

	// A packet is registered with the client only when the client runs transport-cc and the packet
	// has the transport-wide extension to write into. The number is written as the counter plus
	// one and committed only when that write succeeds, so a packet without the extension uses up
	// no number. Example: with transportWideCcSeq at 41, a stamped packet carries 42, the counter
	// becomes 42 and the client is told of 42; an unstamped packet leaves the counter at 41.
	void Transport::SendRtpPacketWithTcc(
		RTC::Consumer* consumer, RTC::RTP::Packet* packet, uint64_t nowMs,
		const webrtc::PacedPacketInfo* pacingInfo)
	{
		const bool stamped = this->tccClient &&
												 this->tccClient->GetBweType() == RTC::BweType::TRANSPORT_CC &&
												 packet->UpdateTransportWideCc01(this->transportWideCcSeq + 1u);

		// A null consumer marks a probation packet sent by the client.
		if (consumer == nullptr && this->traceEventTypes.probation)
		{
			EmitProbationTrace(nowMs);
		}

		if (!stamped)
		{
			SendRtpPacket(consumer, packet);

			return;
		}

		++this->transportWideCcSeq;

		webrtc::RtpPacketSendInfo packetInfo;

		packetInfo.transport_sequence_number = this->transportWideCcSeq;
		packetInfo.ssrc = packet->GetSsrc();
		packetInfo.rtp_sequence_number = packet->GetSequenceNumber();
		packetInfo.has_rtp_sequence_number = true;
		packetInfo.length = packet->GetLength();
		// Probation packets keep the pacing info the client passed in; media uses the client's
		// current pacing info.
		packetInfo.pacing_info = pacingInfo ? *pacingInfo : this->tccClient->GetPacingInfo();

		// Inserted before the send; PacketSent follows only if the send succeeds.
		this->tccClient->InsertPacket(packetInfo);

		// The concrete transport may call this after the client is gone.
		const std::weak_ptr<RTC::TransportCongestionControlClient> weakClient = this->tccClient;
		// Heap-allocated because completion may come later; ReportNotSent shows the contract,
		// which is to call it once with the outcome and then delete it.
		const auto* onDone = new std::function<void(bool)>(
			[weakClient, packetInfo](bool sent)
			{
				// A failed send is not reported to the client at all.
				if (!sent)
				{
					return;
				}

				if (auto client = weakClient.lock())
				{
					client->PacketSent(packetInfo, static_cast<int64_t>(DepLibUV::NowMs()));
				}
			});

		SendRtpPacket(consumer, packet, onDone);
	}

	// Key-frame requests while disconnected are dropped, with a warning, before reaching the
	// listener.
	void Transport::OnConsumerKeyFrameRequested(RTC::Consumer* consumer, uint32_t mappedSsrc)
	{
		if (!IsConnected())
		{
			LogWarnTag(rtcp, "ignoring key rame request (transport not connected)");

			return;
		}

		this->listener->OnTransportConsumerKeyFrameRequested(this, consumer, mappedSsrc);
	}

	void Transport::OnConsumerNeedBitrateChange(RTC::Consumer* /*consumer*/)
	{
		// Consumers ask only while their bitrate is externally managed, which
		// needs a congestion-control client.
		Assert(this->tccClient, "no TransportCongestionClient");

		// Distributing first lets the consumers settle their layers before their desired bitrates
		// are summed.
		DistributeAvailableOutgoingBitrate();
		ComputeOutgoingDesiredBitrate();
	}

	void Transport::OnConsumerNeedZeroBitrate(RTC::Consumer* /*consumer*/)
	{
		Assert(this->tccClient, "no TransportCongestionClient");

		DistributeAvailableOutgoingBitrate();
		ComputeOutgoingDesiredBitrate(/*force*/ true);
	}

	void Transport::OnConsumerProducerClosed(RTC::Consumer* consumer)
	{
		// The consumer has emitted its producer-closed event already.
		this->mapConsumers.erase(consumer->id);
		ForgetConsumerSsrcs(consumer);
		this->listener->OnTransportConsumerProducerClosed(this, consumer);

		// Freed only after the listener call, which therefore gets a still-valid pointer.
		delete consumer;

		if (this->tccClient)
		{
			// With the consumer gone, its desired bitrate drops out of the recomputed sum.
			ComputeOutgoingDesiredBitrate(/*force*/ true);
		}
	}

	void Transport::OnDataProducerReceiveData(RTC::DataProducer* /*dataProducer*/, size_t len)
	{
		this->recvTransmission.Update(len, DepLibUV::NowMs());
	}

	void Transport::OnDataProducerMessageReceived(
		RTC::DataProducer* dataProducer, const uint8_t* msg, size_t len, uint32_t ppid,
		std::vector<uint16_t>& subchannels, std::optional<uint16_t> requiredSubchannel)
	{
		this->listener->OnTransportDataProducerMessageReceived(
			this, dataProducer, msg, len, ppid, subchannels, requiredSubchannel);
	}

	void Transport::OnDataProducerPaused(RTC::DataProducer* dataProducer)
	{
		this->listener->OnTransportDataProducerPaused(this, dataProducer);
	}

	void Transport::OnDataProducerResumed(RTC::DataProducer* dataProducer)
	{
		this->listener->OnTransportDataProducerResumed(this, dataProducer);
	}

	void Transport::OnDataConsumerSendMessage(
		RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
		const std::function<void(bool, bool)>* onDone)
	{
		SendMessage(dataConsumer, msg, len, ppid, onDone);
	}

	// Same steps as CloseDataConsumer, but the listener is told through the callback for a close
	// started by the data producer.
	void Transport::OnDataConsumerDataProducerClosed(RTC::DataConsumer* dataConsumer)
	{
		this->mapDataConsumers.erase(dataConsumer->id);
		this->listener->OnTransportDataConsumerDataProducerClosed(this, dataConsumer);
		SctpDataConsumerClosed(dataConsumer);

		delete dataConsumer;
	}

	void Transport::OnSctpAssociationConnecting(RTC::SctpAssociation* /*sctpAssociation*/)
	{
		EmitSctpState(RTC::SctpAssociation::SctpState::CONNECTING);
	}

	// Only SCTP data consumers depend on the association; direct ones are left alone, and the
	// state event goes out after they are told.
	void Transport::OnSctpAssociationConnected(RTC::SctpAssociation* /*sctpAssociation*/)
	{
		for (auto& [dataConsumerId, dataConsumer] : this->mapDataConsumers)
		{
			if (dataConsumer->GetType() == RTC::DataProducer::Type::SCTP)
			{
				dataConsumer->SctpAssociationConnected();
			}
		}

		EmitSctpState(RTC::SctpAssociation::SctpState::CONNECTED);
	}

	// A failed association is reported to data consumers exactly like a closed one; only the
	// emitted state differs.
	void Transport::OnSctpAssociationFailed(RTC::SctpAssociation* /*sctpAssociation*/)
	{
		for (auto& [dataConsumerId, dataConsumer] : this->mapDataConsumers)
		{
			if (dataConsumer->GetType() == RTC::DataProducer::Type::SCTP)
			{
				dataConsumer->SctpAssociationClosed();
			}
		}

		EmitSctpState(RTC::SctpAssociation::SctpState::FAILED);
	}

	void Transport::OnSctpAssociationClosed(RTC::SctpAssociation* /*sctpAssociation*/)
	{
		for (auto& [dataConsumerId, dataConsumer] : this->mapDataConsumers)
		{
			if (dataConsumer->GetType() == RTC::DataProducer::Type::SCTP)
			{
				dataConsumer->SctpAssociationClosed();
			}
		}

		EmitSctpState(RTC::SctpAssociation::SctpState::CLOSED);
	}

	void Transport::OnSctpAssociationSendData(
		RTC::SctpAssociation* /*sctpAssociation*/, const uint8_t* data, size_t len)
	{
		// While the transport is being torn down there is no network to send on.
		if (this->destroying || !this->sctpAssociation)
		{
			return;
		}

		SendSctpData(data, len);
	}

	void Transport::OnSctpAssociationMessageReceived(
		RTC::SctpAssociation* /*sctpAssociation*/, uint16_t streamId, const uint8_t* msg, size_t len,
		uint32_t ppid)
	{
		// Messages are routed by SCTP stream id; a stream with no data producer drops the message
		// with a warning.
		auto* dataProducer = this->sctpListener.GetDataProducer(streamId);

		if (!dataProducer)
		{
			LogWarnTag(
				sctp, "no suitable DataProducer for received SCTP message [streamId:%hu]", streamId);

			return;
		}

		// A failure of one message must not reach the association, which is
		// inside the library's receive call.
		try
		{
			std::vector<uint16_t> subchannels;

			// SCTP input carries no subchannels, so an empty list and no required subchannel are
			// passed.
			dataProducer->ReceiveMessage(msg, len, ppid, subchannels, std::nullopt);
		}
		catch (const std::exception& error)
		{
			LogWarnTag(
				sctp, "DataProducer::ReceiveMessage() failed for received SCTP message [streamId:%hu]: %s",
				streamId, error.what());
		}
	}

	// Every SCTP data consumer gets the same association-wide figure, as the send buffer is one
	// per association.
	void Transport::OnSctpAssociationBufferedAmount(
		RTC::SctpAssociation* /*sctpAssociation*/, uint32_t bufferedAmount)
	{
		for (auto& [dataConsumerId, dataConsumer] : this->mapDataConsumers)
		{
			if (dataConsumer->GetType() == RTC::DataProducer::Type::SCTP)
			{
				dataConsumer->SctpAssociationBufferedAmount(bufferedAmount);
			}
		}
	}

	// The four id lookups throw instead of returning null, so request handlers can use the result
	// without a check.
	RTC::Producer* Transport::GetProducerById(const std::string& producerId) const
	{
		auto it = this->mapProducers.find(producerId);

		if (it == this->mapProducers.end())
		{
			ThrowError("Producer not found");
		}

		return it->second;
	}

	RTC::Consumer* Transport::GetConsumerById(const std::string& consumerId) const
	{
		auto it = this->mapConsumers.find(consumerId);

		if (it == this->mapConsumers.end())
		{
			ThrowError("Consumer not found");
		}

		return it->second;
	}

	RTC::DataProducer* Transport::GetDataProducerById(const std::string& dataProducerId) const
	{
		auto it = this->mapDataProducers.find(dataProducerId);

		if (it == this->mapDataProducers.end())
		{
			ThrowError("DataProducer not found");
		}

		return it->second;
	}

	RTC::DataConsumer* Transport::GetDataConsumerById(const std::string& dataConsumerId) const
	{
		auto it = this->mapDataConsumers.find(dataConsumerId);

		if (it == this->mapDataConsumers.end())
		{
			ThrowError("DataConsumer not found");
		}

		return it->second;
	}

	// Registration runs in a fixed order: the RTP listener, then the owning listener, then the id
	// map. A failure at either listener undoes the earlier steps, frees the producer and rethrows,
	// so a rejected producer is never visible.
	void Transport::Produce(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::ProduceRequest>();

		if (!body->producerId())
		{
			ThrowTypeError("missing producerId");
		}

		const std::string producerId = body->producerId()->str();

		// Checked before the producer is built, so a duplicate id throws with nothing to undo.
		if (this->mapProducers.contains(producerId))
		{
			ThrowError("a Producer with same producerId already exists");
		}

		auto* producer = new RTC::Producer(this->shared, producerId, this, body);

		try
		{
			this->rtpListener.AddProducer(producer);
		}
		catch (const QuorvelError&)
		{
			delete producer;

			throw;
		}

		try
		{
			this->listener->OnTransportNewProducer(this, producer);
		}
		catch (const QuorvelError&)
		{
			this->rtpListener.RemoveProducer(producer);

			delete producer;

			throw;
		}

		this->mapProducers[producerId] = producer;

		// Received packets carry these ids; a later producer overrides an earlier
		// one's.
		const auto& ids = producer->GetRtpHeaderExtensionIds();
		auto& recvIds = this->recvRtpHeaderExtensionIds;

		const std::pair<uint8_t, uint8_t*> learnt[] = {
			{ ids.mid, &recvIds.mid },
			{ ids.rid, &recvIds.rid },
			{ ids.rrid, &recvIds.rrid },
			{ ids.absSendTime, &recvIds.absSendTime },
			{ ids.transportWideCc01, &recvIds.transportWideCc01 },
			{ ids.dependencyDescriptor, &recvIds.dependencyDescriptor },
		};

		// Example: a producer with a mid id of 1 and no rid sets the learnt mid to 1 and leaves
		// the learnt rid as it was, because a 0 never overwrites.
		for (const auto& [extensionId, recvId] : learnt)
		{
			if (extensionId != 0u)
			{
				*recvId = extensionId;
			}
		}

		auto response = FBS::Transport::CreateProduceResponse(
			Channel::ChannelRequest::bufferBuilder, RTC::RtpParameters::TypeToFbs(producer->GetType()));

		request->Accept(FBS::Response::Body::Transport_ProduceResponse, response);

		// Only the first producer whose parameters qualify creates the server; later producers
		// never change its BWE type.
		if (!this->tccServer)
		{
			MayCreateTccServer(producer);
		}
	}

	// A data producer needs SCTP or direct mode, and its own type must then match: sctp needs the
	// association, direct needs a direct transport. The unique_ptr owns it until every check and
	// the listener have passed.
	void Transport::ProduceData(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::ProduceDataRequest>();

		if (!this->sctpAssociation && !this->direct)
		{
			ThrowError("SCTP not enabled and not a direct Transport");
		}

		const std::string dataProducerId = body->dataProducerId()->str();

		// Checked before construction, so a duplicate id throws without building anything.
		CheckNoDataProducer(dataProducerId);

		// Deleted, which unregisters it, on any error below.
		auto dataProducer = std::make_unique<RTC::DataProducer>(
			this->shared, dataProducerId, this->maxMessageSize, this, body);
		const bool sctp = dataProducer->GetType() == RTC::DataProducer::Type::SCTP;

		if (sctp)
		{
			if (!this->sctpAssociation)
			{
				ThrowTypeError(
					"cannot create a DataProducer of type 'sctp', SCTP not enabled in this Transport");
			}

			// Registered by stream id, the key that OnSctpAssociationMessageReceived looks it up
			// by.
			this->sctpListener.AddDataProducer(dataProducer.get());
		}
		else if (!this->direct)
		{
			ThrowTypeError("cannot create a DataProducer of type 'direct', not a direct Transport");
		}

		try
		{
			this->listener->OnTransportNewDataProducer(this, dataProducer.get());
		}
		catch (const QuorvelError&)
		{
			if (sctp)
			{
				this->sctpListener.RemoveDataProducer(dataProducer.get());
			}

			throw;
		}

		// From here the map owns it; CloseDataProducer or the destructor deletes it.
		auto* created = dataProducer.release();

		this->mapDataProducers[dataProducerId] = created;

		auto dump = created->FillBuffer(Channel::ChannelRequest::bufferBuilder);

		request->Accept(FBS::Response::Body::DataProducer_DumpResponse, dump);

		// The association may now connect.
		if (sctp)
		{
			this->sctpAssociation->HandleDataProducer();
		}
	}

	// Checks the id and type, lets the listener link the data consumer to its data producer, then
	// stores and dumps it, and finally brings it up to the transport's and association's current
	// state, since it missed those earlier events.
	void Transport::ConsumeData(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::ConsumeDataRequest>();

		if (!this->sctpAssociation && !this->direct)
		{
			ThrowError("SCTP not enabled and not a direct Transport");
		}

		std::string dataProducerId = body->dataProducerId()->str();
		const std::string dataConsumerId = body->dataConsumerId()->str();

		CheckNoDataConsumer(dataConsumerId);

		// Deleted, which unregisters it, on any error below.
		auto dataConsumer = std::make_unique<RTC::DataConsumer>(
			this->shared, dataConsumerId, dataProducerId, this->sctpAssociation, this, body,
			this->maxMessageSize);

		if (dataConsumer->GetType() == RTC::DataProducer::Type::DIRECT && !this->direct)
		{
			ThrowTypeError("cannot create a DataConsumer of type 'direct', not a direct Transport");
		}

		if (dataConsumer->GetType() == RTC::DataProducer::Type::SCTP && !this->sctpAssociation)
		{
			ThrowTypeError(
				"cannot create a DataConsumer of type 'sctp', SCTP not enabled in this Transport");
		}

		// Throws when the router knows no such data producer. A paused one makes
		// the data consumer emit its pause event before the reply.
		this->listener->OnTransportNewDataConsumer(this, dataConsumer.get(), dataProducerId);

		auto* created = dataConsumer.release();

		this->mapDataConsumers[dataConsumerId] = created;

		auto dump = created->FillBuffer(Channel::ChannelRequest::bufferBuilder);

		request->Accept(FBS::Response::Body::DataConsumer_DumpResponse, dump);

		// Connected only reaches data consumers already in the map, so one created while connected
		// gets the event here.
		if (IsConnected())
		{
			created->TransportConnected();
		}

		if (created->GetType() != RTC::DataProducer::Type::SCTP)
		{
			return;
		}

		// Likewise for an association that is already connected.
		if (this->sctpAssociation->GetState() == RTC::SctpAssociation::SctpState::CONNECTED)
		{
			created->SctpAssociationConnected();
		}

		// The association may now connect, and may need more outgoing streams.
		this->sctpAssociation->HandleDataConsumer(created->GetSctpStreamParameters());
	}

	void Transport::CheckNoDataProducer(const std::string& dataProducerId) const
	{
		if (this->mapDataProducers.contains(dataProducerId))
		{
			ThrowError("a DataProducer with same dataProducerId already exists");
		}
	}

	void Transport::CheckNoDataConsumer(const std::string& dataConsumerId) const
	{
		if (this->mapDataConsumers.contains(dataConsumerId))
		{
			ThrowError("a DataConsumer with same dataConsumerId already exists");
		}
	}

	// Removed from the RTP listener and the map before the listener call, and freed only after it.
	void Transport::CloseProducer(const std::string& producerId)
	{
		auto* producer = GetProducerById(producerId);

		this->rtpListener.RemoveProducer(producer);
		this->mapProducers.erase(producerId);

		// The concrete transport may keep state per received SSRC.
		for (const auto& [rtpStream, mappedSsrc] : producer->GetRtpStreams())
		{
			// Both the media and the RTX SSRC of every received stream are released.
			RecvStreamClosed(rtpStream->GetSsrc());

			if (rtpStream->HasRtx())
			{
				RecvStreamClosed(rtpStream->GetRtxSsrc());
			}
		}

		// The router closes its consumers.
		this->listener->OnTransportProducerClosed(this, producer);

		delete producer;
	}

	// Freed after the listener call; the desired outgoing bitrate is then recomputed without it.
	void Transport::CloseConsumer(const std::string& consumerId)
	{
		auto* consumer = GetConsumerById(consumerId);

		this->mapConsumers.erase(consumerId);
		ForgetConsumerSsrcs(consumer);
		this->listener->OnTransportConsumerClosed(this, consumer);

		delete consumer;

		if (this->tccClient)
		{
			ComputeOutgoingDesiredBitrate(/*force*/ true);
		}
	}

	// Builds the consumer class for the requested type, lets the listener attach it to its
	// producer, then indexes it by id and by each media and RTX SSRC so that RTCP can find it. The
	// reply carries preferred layers only when both are 0 or more; -1 means none, as in
	// SvcConsumer's defaults.
	void Transport::Consume(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::ConsumeRequest>();

		if (!body->producerId())
		{
			ThrowTypeError("missing producerId");
		}

		if (!body->consumerId())
		{
			ThrowTypeError("missing consumerId");
		}

		const std::string producerId = body->producerId()->str();
		const std::string consumerId = body->consumerId()->str();

		if (this->mapConsumers.contains(consumerId))
		{
			ThrowError("a Consumer with same consumerId already exists");
		}

		std::unique_ptr<RTC::Consumer> consumer;

		switch (body->type())
		{
			case FBS::RtpParameters::Type::SIMPLE:
			{
				consumer =
					std::make_unique<RTC::SimpleConsumer>(this->shared, consumerId, producerId, this, body);

				break;
			}

			case FBS::RtpParameters::Type::SIMULCAST:
			{
				consumer =
					std::make_unique<RTC::SimulcastConsumer>(this->shared, consumerId, producerId, this, body);

				break;
			}

			case FBS::RtpParameters::Type::SVC:
			{
				consumer =
					std::make_unique<RTC::SvcConsumer>(this->shared, consumerId, producerId, this, body);

				break;
			}

			case FBS::RtpParameters::Type::PIPE:
			{
				consumer =
					std::make_unique<RTC::PipeConsumer>(this->shared, consumerId, producerId, this, body);

				break;
			}

			default:
			{
				ThrowTypeError("invalid consumer type");
			}
		}

		// Throws (the producer is unknown): the consumer goes with the error.
		this->listener->OnTransportNewConsumer(this, consumer.get(), producerId);

		auto* newConsumer = consumer.release();

		this->mapConsumers[consumerId] = newConsumer;

		// A later consumer with the same SSRC overwrites the earlier entry in this map.
		for (const uint32_t ssrc : newConsumer->GetMediaSsrcs())
		{
			this->mapSsrcConsumer[ssrc] = newConsumer;
		}

		for (const uint32_t ssrc : newConsumer->GetRtxSsrcs())
		{
			this->mapRtxSsrcConsumer[ssrc] = newConsumer;
		}

		auto& builder = Channel::ChannelRequest::bufferBuilder;
		const auto preferredLayers = newConsumer->GetPreferredLayers();
		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> preferredLayersOffset;
		// Built before the layers and the response, since flatbuffers needs nested objects
		// finished before the table that refers to them.
		const auto score = newConsumer->FillBufferScore(builder);

		if (preferredLayers.spatial >= 0 && preferredLayers.temporal >= 0)
		{
			preferredLayersOffset = FBS::Consumer::CreateConsumerLayers(
				builder, static_cast<uint8_t>(preferredLayers.spatial),
				static_cast<uint8_t>(preferredLayers.temporal));
		}

		auto response = FBS::Transport::CreateConsumeResponse(
			builder, newConsumer->IsPaused(), newConsumer->IsProducerPaused(), score,
			preferredLayersOffset);

		request->Accept(FBS::Response::Body::Transport_ConsumeResponse, response);

		// The first qualifying video consumer creates the client; any consumer arriving after that
		// is switched to externally managed bitrate instead.
		MayCreateTccClient(newConsumer);

		// Connected only reaches consumers already in the map, so one created while connected gets
		// the event here.
		if (IsConnected())
		{
			newConsumer->TransportConnected();
		}
	}

	// The association learns of the closed stream only after the listener has been told, and the
	// object is deleted last.
	void Transport::CloseDataProducer(const std::string& dataProducerId)
	{
		auto* dataProducer = GetDataProducerById(dataProducerId);

		if (dataProducer->GetType() == RTC::DataProducer::Type::SCTP)
		{
			this->sctpListener.RemoveDataProducer(dataProducer);
		}

		this->mapDataProducers.erase(dataProducerId);
		// Its data consumers hear of it through the router.
		this->listener->OnTransportDataProducerClosed(this, dataProducer);

		if (dataProducer->GetType() == RTC::DataProducer::Type::SCTP)
		{
			this->sctpAssociation->DataProducerClosed(dataProducer->GetSctpStreamParameters());
		}

		delete dataProducer;
	}

	void Transport::CloseDataConsumer(const std::string& dataConsumerId)
	{
		auto* dataConsumer = GetDataConsumerById(dataConsumerId);

		this->mapDataConsumers.erase(dataConsumerId);
		this->listener->OnTransportDataConsumerClosed(this, dataConsumer);
		SctpDataConsumerClosed(dataConsumer);

		delete dataConsumer;
	}

	void Transport::SctpDataConsumerClosed(RTC::DataConsumer* dataConsumer)
	{
		if (dataConsumer->GetType() != RTC::DataProducer::Type::SCTP)
		{
			return;
		}

		// The peer closes its side of the stream.
		this->sctpAssociation->DataConsumerClosed(dataConsumer->GetSctpStreamParameters());
	}

	// A full send buffer is reported to the data consumer that sent; any other result needs no
	// action here.
	void Transport::SendSctpMessage(
		RTC::DataConsumer* dataConsumer, const uint8_t* msg, size_t len, uint32_t ppid,
		const std::function<void(bool, bool)>* onDone)
	{
		const auto result = this->sctpAssociation->SendSctpMessage(
			dataConsumer->GetSctpStreamParameters(), msg, len, ppid, onDone);

		if (result == RTC::SctpAssociation::SendResult::SEND_BUFFER_FULL)
		{
			dataConsumer->SctpAssociationSendBufferFull();
		}
	}

	// Drops the consumer's entries from both SSRC maps and lets the concrete transport release any
	// send state it keeps per SSRC.
	void Transport::ForgetConsumerSsrcs(RTC::Consumer* consumer)
	{
		for (const uint32_t ssrc : consumer->GetMediaSsrcs())
		{
			this->mapSsrcConsumer.erase(ssrc);
			SendStreamClosed(ssrc);
		}

		for (const uint32_t ssrc : consumer->GetRtxSsrcs())
		{
			this->mapRtxSsrcConsumer.erase(ssrc);
			SendStreamClosed(ssrc);
		}
	}

	// Each firing sends one round of reports and rearms the one-shot timer, so reports stop as
	// soon as Disconnected stops it.
	void Transport::OnTimer(TimerHandle* timer)
	{
		if (timer != this->rtcpTimer.get())
		{
			return;
		}

		SendRtcp(DepLibUV::NowMs());

		// 1000, 1100, ... 1500 ms, whatever the bitrate.
		const auto tenths = Utils::Crypto::GetRandomInRange<uint16_t>(10u, 15u);
		const auto intervalMs = static_cast<uint64_t>(static_cast<float>(tenths) / 10.0f * 1000.0f);

		this->rtcpTimer->Start(intervalMs, 0u);
	}

	// Accepted whatever the value; a 0 is not passed on to a server created later, as
	// MayCreateTccServer skips it.
	void Transport::SetMaxIncomingBitrate(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::SetMaxIncomingBitrateRequest>();

		// Also handed to a congestion-control server made later.
		this->maxIncomingBitrate = body->maxIncomingBitrate();

		LogDebugTag(bwe, "maximum incoming bitrate set to %" PRIu32, this->maxIncomingBitrate);

		request->Accept();

		if (this->tccServer)
		{
			this->tccServer->SetMaxIncomingBitrate(this->maxIncomingBitrate);
		}
	}

	// 0 means unlimited and is always accepted; any other value must reach MinOutgoingBitrateLimit
	// and must not fall below the current minimum. Example: with a minimum of 300000, a request
	// for 200000 throws while 0 or 400000 passes.
	void Transport::SetMaxOutgoingBitrate(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::SetMaxOutgoingBitrateRequest>();
		const uint32_t bitrate = body->maxOutgoingBitrate();

		if (bitrate > 0u && bitrate < MinOutgoingBitrateLimit)
		{
			ThrowTypeError("bitrate must be >= %" PRIu32 " or 0 (unlimited)", MinOutgoingBitrateLimit);
		}

		if (bitrate > 0u && bitrate < this->minOutgoingBitrate)
		{
			ThrowTypeError(
				"bitrate must be >= current min outgoing bitrate (%" PRIu32 ") or 0 (unlimited)",
				this->minOutgoingBitrate);
		}

		// Also handed to a congestion-control client made later.
		this->maxOutgoingBitrate = bitrate;

		if (this->tccClient)
		{
			this->tccClient->SetMaxOutgoingBitrate(bitrate);

			LogDebugTag(bwe, "maximum outgoing bitrate set to %" PRIu32, bitrate);

			ComputeOutgoingDesiredBitrate();
		}

		request->Accept();
	}

	// The check against the maximum is skipped while the maximum is 0, so with no maximum set any
	// value that reaches MinOutgoingBitrateLimit passes.
	void Transport::SetMinOutgoingBitrate(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::SetMinOutgoingBitrateRequest>();
		const uint32_t bitrate = body->minOutgoingBitrate();

		if (bitrate > 0u && bitrate < MinOutgoingBitrateLimit)
		{
			ThrowTypeError("bitrate must be >= %" PRIu32 " or 0 (unlimited)", MinOutgoingBitrateLimit);
		}

		if (bitrate > 0u && this->maxOutgoingBitrate > 0u && bitrate > this->maxOutgoingBitrate)
		{
			ThrowTypeError(
				"bitrate must be <= current max outgoing bitrate (%" PRIu32 ") or 0 (unlimited)",
				this->maxOutgoingBitrate);
		}

		// Also handed to a congestion-control client made later.
		this->minOutgoingBitrate = bitrate;

		if (this->tccClient)
		{
			this->tccClient->SetMinOutgoingBitrate(bitrate);

			LogDebugTag(bwe, "minimum outgoing bitrate set to %" PRIu32, bitrate);

			ComputeOutgoingDesiredBitrate();
		}

		request->Accept();
	}

	void Transport::EnableTraceEvent(Channel::ChannelRequest* request)
	{
		const auto* body = request->GetBody<FBS::Transport::EnableTraceEventRequest>();

		// The list replaces the previous set; unknown values are ignored.
		this->traceEventTypes = {};

		// An empty list disables every trace.
		for (const auto type : *body->events())
		{
			switch (static_cast<FBS::Transport::TraceEventType>(type))
			{
				case FBS::Transport::TraceEventType::PROBATION:
				{
					this->traceEventTypes.probation = true;

					break;
				}

				case FBS::Transport::TraceEventType::BWE:
				{
					this->traceEventTypes.bwe = true;

					break;
				}

				default:;
			}
		}

		request->Accept();
	}

	// transport-cc is preferred over REMB; each needs both its header extension id and a codec
	// listing the matching feedback. A producer meeting neither leaves the transport without a
	// server, and the next producer gets to try.
	void Transport::MayCreateTccServer(const RTC::Producer* producer)
	{
		const auto& ids = producer->GetRtpHeaderExtensionIds();
		const auto& codecs = producer->GetRtpParameters().codecs;
		RTC::BweType bweType;

		if (ids.transportWideCc01 != 0u && TransportHasCodecWithFeedback(codecs, "transport-cc"))
		{
			LogDebugTag(bwe, "enabling TransportCongestionControlServer with transport-cc");

			bweType = RTC::BweType::TRANSPORT_CC;
		}
		else if (ids.absSendTime != 0u && TransportHasCodecWithFeedback(codecs, "goog-remb"))
		{
			LogDebugTag(bwe, "enabling TransportCongestionControlServer with REMB");

			bweType = RTC::BweType::REMB;
		}
		else
		{
			return;
		}

		this->tccServer = std::make_shared<RTC::TransportCongestionControlServer>(
			this, bweType, RTC::RTCP::CompoundPacket::MaxSize);

		if (this->maxIncomingBitrate != 0u)
		{
			this->tccServer->SetMaxIncomingBitrate(this->maxIncomingBitrate);
		}

		// A server created while connected would never see the connected event, so it gets it now.
		if (IsConnected())
		{
			this->tccServer->TransportConnected();
		}
	}

	// Once a client exists, every new consumer, audio included, has its bitrate externally
	// managed. Before that, only a video consumer whose parameters enable transport-cc or REMB can
	// create one.
	void Transport::MayCreateTccClient(RTC::Consumer* consumer)
	{
		if (this->tccClient)
		{
			consumer->SetExternallyManagedBitrate();

			return;
		}

		if (consumer->GetKind() != RTC::Media::Kind::VIDEO)
		{
			return;
		}

		const auto& ids = consumer->GetHeaderExtensionIds();
		const auto& codecs = consumer->GetRtpParameters().codecs;
		RTC::BweType bweType;

		if (ids.transportWideCc01 != 0u && TransportHasCodecWithFeedback(codecs, "transport-cc"))
		{
			LogDebugTag(bwe, "enabling TransportCongestionControlClient with transport-cc");

			bweType = RTC::BweType::TRANSPORT_CC;
		}
		else if (ids.absSendTime != 0u && TransportHasCodecWithFeedback(codecs, "goog-remb"))
		{
			LogDebugTag(bwe, "enabling TransportCongestionControlClient with REMB");

			bweType = RTC::BweType::REMB;
		}
		else
		{
			return;
		}

		// Audio consumers made before share the estimate too.
		for (const auto& [consumerId, existing] : this->mapConsumers)
		{
			// The new consumer was inserted into the map by Consume before this call, so it is
			// switched here too.
			existing->SetExternallyManagedBitrate();
		}

		this->tccClient = std::make_shared<RTC::TransportCongestionControlClient>(
			this, bweType, this->initialAvailableOutgoingBitrate, this->maxOutgoingBitrate,
			this->minOutgoingBitrate);

		if (IsConnected())
		{
			this->tccClient->TransportConnected();
		}
	}

	// Sums every consumer's desired bitrate; for example two consumers wanting 1500000 and 64000
	// give 1564000.
	void Transport::ComputeOutgoingDesiredBitrate(bool force)
	{
		Assert(this->tccClient, "no TransportCongestionClient");

		uint32_t desiredBitrate { 0u };

		for (const auto& [consumerId, consumer] : this->mapConsumers)
		{
			desiredBitrate += consumer->GetDesiredBitrate();
		}

		this->tccClient->SetDesiredBitrate(desiredBitrate, force);
	}

	// Spends the client's estimate by repeatedly asking consumers, from the highest priority down,
	// to raise a layer; IncreaseLayer returns the bitrate it took, and the loop ends when a whole
	// pass takes nothing or nothing is left. Consumers only record provisional layers during the
	// passes; ApplyLayers commits them at the end.
	void Transport::DistributeAvailableOutgoingBitrate()
	{
		Assert(this->tccClient, "no TransportCongestionClient");

		std::vector<std::pair<uint8_t, RTC::Consumer*>> consumers;

		for (const auto& [consumerId, consumer] : this->mapConsumers)
		{
			const uint8_t priority = consumer->GetBitratePriority();

			// Consumers with priority 0 take no part in the distribution and keep their layers.
			if (priority > 0u)
			{
				consumers.emplace_back(priority, consumer);
			}
		}

		if (consumers.empty())
		{
			return;
		}

		// Equal priorities keep the order they were collected in.
		std::stable_sort(
			consumers.begin(), consumers.end(),
			[](const auto& a, const auto& b) { return a.first < b.first; });

		uint32_t availableBitrate = this->tccClient->GetAvailableBitrate();

		this->tccClient->RescheduleNextAvailableBitrateEvent();

		// Loss is weighed only when the estimate comes from REMB.
		const bool considerLoss = this->tccClient->GetBweType() == RTC::BweType::REMB;
		bool firstPass { true };

		// The first pass gives every consumer one step; later passes give each
		// as many steps as its priority, so higher priorities rise faster.
		while (availableBitrate > 0u)
		{
			const uint32_t previousAvailableBitrate = availableBitrate;

			for (auto it = consumers.rbegin(); it != consumers.rend(); ++it)
			{
				const auto [priority, consumer] = *it;
				// Example: in the second pass a consumer of priority 2 gets up to two
				// IncreaseLayer calls and one of priority 1 gets one, the higher priority being
				// asked first.
				const uint8_t steps = firstPass ? 1u : priority;

				for (uint8_t step { 0u }; step < steps; ++step)
				{
					const uint32_t usedBitrate = consumer->IncreaseLayer(availableBitrate, considerLoss);

					Assert(usedBitrate <= availableBitrate, "Consumer used more layer bitrate than given");

					availableBitrate -= usedBitrate;

					// A consumer that took nothing cannot rise any further this pass, so its
					// remaining steps are skipped.
					if (usedBitrate == 0u)
					{
						break;
					}
				}
			}

			firstPass = false;

			// A full pass that took nothing ends the loop even if bitrate remains, which
			// guarantees it terminates.
			if (availableBitrate == previousAvailableBitrate)
			{
				break;
			}
		}

		// Runs even when no bitrate was available, so every participating consumer commits its
		// layers in each round.
		for (auto it = consumers.rbegin(); it != consumers.rend(); ++it)
		{
			it->second->ApplyLayers();
		}
	}

	// Each new estimate redistributes and then recomputes the desired bitrate, the same order as
	// OnConsumerNeedBitrateChange.
	void Transport::OnTransportCongestionControlClientBitrates(
		RTC::TransportCongestionControlClient* /*tccClient*/,
		RTC::TransportCongestionControlClient::Bitrates& bitrates)
	{
		DistributeAvailableOutgoingBitrate();
		ComputeOutgoingDesiredBitrate();

		if (this->traceEventTypes.bwe)
		{
			EmitBweTrace(bitrates);
		}
	}

	// Probation packets from the client go out with a null consumer and are counted apart from
	// media and retransmissions.
	void Transport::OnTransportCongestionControlClientSendRtpPacket(
		RTC::TransportCongestionControlClient* /*tccClient*/, RTC::RTP::Packet* packet,
		const webrtc::PacedPacketInfo& pacingInfo)
	{
		const uint64_t nowMs = DepLibUV::NowMs();

		packet->UpdateAbsSendTime(nowMs);

		SendRtpPacketWithTcc(nullptr, packet, nowMs, &pacingInfo);

		this->sendProbationTransmission.Update(packet);
	}

	void Transport::OnTransportCongestionControlServerSendRtcpPacket(
		RTC::TransportCongestionControlServer* /*tccServer*/, RTC::RTCP::Packet* packet)
	{
		packet->Serialize(RTC::RTCP::SerializationBuffer);

		SendRtcpPacket(packet);
	}

	// Emitted once for each probation packet sent while probation tracing is enabled.
	void Transport::EmitProbationTrace(uint64_t nowMs)
	{
		auto& builder = this->shared->channelNotifier->builder;
		auto notification = FBS::Transport::CreateTraceNotification(
			builder, FBS::Transport::TraceEventType::PROBATION, nowMs,
			FBS::Common::TraceDirection::DIRECTION_OUT);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::TRANSPORT_TRACE,
			FBS::Notification::Body::Transport_TraceNotification, notification);
	}

	// Any BWE type other than transport-cc is reported as REMB.
	void Transport::EmitBweTrace(const RTC::TransportCongestionControlClient::Bitrates& bitrates)
	{
		auto& builder = this->shared->channelNotifier->builder;
		const auto bweType = this->tccClient->GetBweType() == RTC::BweType::TRANSPORT_CC
													 ? FBS::Transport::BweType::TRANSPORT_CC
													 : FBS::Transport::BweType::REMB;
		auto info = FBS::Transport::CreateBweTraceInfo(
			builder, bweType, bitrates.desiredBitrate, bitrates.effectiveDesiredBitrate,
			bitrates.minBitrate, bitrates.maxBitrate, bitrates.startBitrate, bitrates.maxPaddingBitrate,
			bitrates.availableBitrate);
		auto notification = FBS::Transport::CreateTraceNotification(
			builder, FBS::Transport::TraceEventType::BWE, DepLibUV::NowMs(),
			FBS::Common::TraceDirection::DIRECTION_OUT, FBS::Transport::TraceInfo::BweTraceInfo,
			info.Union());

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::TRANSPORT_TRACE,
			FBS::Notification::Body::Transport_TraceNotification, notification);
	}

	// Uses the same SctpStateToFbs as the dump and stats, so all three report one numbering.
	void Transport::EmitSctpState(RTC::SctpAssociation::SctpState state)
	{
		auto& builder = this->shared->channelNotifier->builder;
		auto notification =
			FBS::Transport::CreateSctpStateChangeNotification(builder, SctpStateToFbs(state));

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::TRANSPORT_SCTP_STATE_CHANGE,
			FBS::Notification::Body::Transport_SctpStateChangeNotification, notification);
	}

	// Completes a send callback as failed and frees it; a null callback is allowed and does
	// nothing.
	void Transport::ReportNotSent(const std::function<void(bool)>* onDone)
	{
		if (onDone)
		{
			(*onDone)(false);
			delete onDone;
		}
	}
} // namespace RTC

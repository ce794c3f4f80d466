// Forwards one of several simulcast streams of a VP8 or H264 producer to one endpoint send stream;
// each consumable encoding's SSRC stands for the spatial layer of its index. Target layers are
// chosen internally through RecalculateTargetLayers and UpdateTargetLayers on score and report
// changes. Alternatively, an external distributor can call IncreaseLayer repeatedly to grow
// provisional layers and then ApplyLayers to commit them. SendRtpPacket moves the current spatial
// layer to the target only on a key frame of the target stream. It then re-bases sequence numbers
// and an RTP timestamp offset derived from Sender Reports of a reference layer, while the encoding
// context filters temporal layers. Forward rewrites SSRC, sequence number and timestamp for the
// send and then restores the producer's header.
#define QV_CLASS "RTC::SimulcastConsumer"

#include "rtc/routing/SimulcastConsumer.hpp"

#include <algorithm>

#include "channel/ChannelRequest.hpp"
#include "rtc/rtp/Packet.hpp"
#include "rtc/rtp/RtpStreamRecv.hpp"
#include "rtc/rtp/codecs/Tools.hpp"
#include "worker/DepLibUV.hpp"
#include "worker/Logger.hpp"
#include "worker/utils/Crypto.hpp"

namespace RTC
{
	SimulcastConsumer::SimulcastConsumer(
		RTC::Shared* services, const std::string& consumerId, const std::string& consumedProducerId,
		RTC::Consumer::Listener* owner, const FBS::Transport::ConsumeRequest* data)
			: RTC::Consumer(
					services, consumerId, consumedProducerId, owner, data, RTC::RtpParameters::Type::SIMULCAST),
				rtpSeqManager(Utils::Crypto::GetRandomInRange<uint16_t>(MinInitialSeq, MaxInitialSeq))
	{
		const auto& encoding = this->rtpParameters.encodings.front();

		// Encoding index i is spatial layer i, so the counts must match; the map then turns a
		// packet's or stream's SSRC into its layer.
		if (static_cast<size_t>(encoding.spatialLayers) != this->consumableRtpEncodings.size())
		{
			ThrowTypeError("encoding.spatialLayers does not match number of consumableRtpEncodings");
		}

		for (size_t i = 0; i < this->consumableRtpEncodings.size(); ++i)
		{
			this->mapMappedSsrcSpatialLayer[this->consumableRtpEncodings[i].ssrc] = static_cast<int16_t>(i);
		}

		const int16_t spatialLayers = encoding.spatialLayers;
		const int16_t temporalLayers = encoding.temporalLayers;

		// Requested layers are clamped to the top ones, e.g. with 3 spatial layers a request for 5
		// becomes 2; a missing temporal layer means the top temporal layer.
		if (const auto* preferredLayers = data->preferredLayers(); preferredLayers)
		{
			this->preferredSpatialLayer =
				std::min<int16_t>(preferredLayers->spatialLayer(), static_cast<int16_t>(spatialLayers - 1));
			this->preferredTemporalLayer =
				preferredLayers->temporalLayer().has_value()
					? std::min<int16_t>(
							preferredLayers->temporalLayer().value(), static_cast<int16_t>(temporalLayers - 1))
					: static_cast<int16_t>(temporalLayers - 1);
		}
		else
		{
			this->preferredSpatialLayer = static_cast<int16_t>(spatialLayers - 1);
			this->preferredTemporalLayer = static_cast<int16_t>(temporalLayers - 1);
		}

		// One slot per spatial layer, null until the router hands the stream over; every reader
		// skips or checks for null.
		this->producerRtpStreams.resize(this->consumableRtpEncodings.size(), nullptr);

		const auto& mimeType = this->rtpParameters.GetCodecForEncoding(encoding).mimeType;

		if (
			mimeType.type != RTC::RtpCodecMimeType::Type::VIDEO ||
			(mimeType.subtype != RTC::RtpCodecMimeType::Subtype::VP8 &&
			 mimeType.subtype != RTC::RtpCodecMimeType::Subtype::H264))
		{
			ThrowTypeError("%s codec not supported for simulcast", mimeType.text.c_str());
		}

		RTC::RTP::Codecs::EncodingContext::Params params;

		params.spatialLayers = encoding.spatialLayers;
		params.temporalLayers = encoding.temporalLayers;
		params.ksvc = false;

		this->encodingContext = RTC::RTP::Codecs::Tools::GetEncodingContext(mimeType, params);

		// After the codec check above, a null context would mean the tools offer nothing for VP8
		// or H264.
		Assert(this->encodingContext, "no encoding context for this codec");

		this->rtpStream = CreateRtpStream(this, encoding.spatialLayers, encoding.temporalLayers);
		this->rtpStreams.push_back(this->rtpStream);

		// The constructor will not finish, so no destructor runs; the stream is freed here before
		// rethrowing.
		try
		{
			this->shared->channelMessageRegistrator->RegisterHandler(
				this->id, /*channelRequestHandler*/ this, /*channelNotificationHandler*/ nullptr);
		}
		catch (...)
		{
			delete this->rtpStream;

			throw;
		}
	}

	SimulcastConsumer::~SimulcastConsumer()
	{
		this->shared->channelMessageRegistrator->UnregisterHandler(this->id);

		delete this->rtpStream;
	}

	flatbuffers::Offset<FBS::Consumer::DumpResponse>
	SimulcastConsumer::FillBuffer(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto base = RTC::Consumer::FillBuffer(builder);
		const std::vector<flatbuffers::Offset<FBS::RtpStream::Dump>> rtpStreamDumps {
			this->rtpStream->FillBuffer(builder)
		};
		// Besides the base dump and the one stream, the dump carries preferred, target and current
		// layers, the current temporal layer coming from the encoding context.
		const auto dump = FBS::Consumer::CreateConsumerDumpDirect(
			builder, base, &rtpStreamDumps, this->preferredSpatialLayer, this->targetSpatialLayer,
			this->currentSpatialLayer, this->preferredTemporalLayer, this->targetTemporalLayer,
			GetCurrentTemporalLayer());

		return FBS::Consumer::CreateDumpResponse(builder, dump);
	}

	flatbuffers::Offset<FBS::Consumer::GetStatsResponse>
	SimulcastConsumer::FillBufferStats(flatbuffers::FlatBufferBuilder& builder)
	{
		std::vector<flatbuffers::Offset<FBS::RtpStream::Stats>> stats { this->rtpStream->FillBufferStats(
			builder) };

		// Only the producer stream of the current spatial layer is reported; with no current layer
		// (-1) there is none.
		if (auto* producerStream = GetProducerStream(this->currentSpatialLayer); producerStream)
		{
			stats.push_back(producerStream->FillBufferStats(builder));
		}

		return FBS::Consumer::CreateGetStatsResponseDirect(builder, &stats);
	}

	flatbuffers::Offset<FBS::Consumer::ConsumerScore>
	SimulcastConsumer::FillBufferScore(flatbuffers::FlatBufferBuilder& builder) const
	{
		const auto* producerStream = GetProducerStream(this->currentSpatialLayer);
		const uint8_t producerScore = producerStream ? producerStream->GetScore() : 0u;

		return FillBufferScoreOf(builder, this->rtpStream->GetScore(), producerScore);
	}

	bool SimulcastConsumer::IsActive() const
	{
		if (!IsBaseActive())
		{
			return false;
		}

		// A stream without the inactivity check never reports a score of its own
		// accord, so 0 says nothing there.
		return std::any_of(
			this->producerRtpStreams.begin(), this->producerRtpStreams.end(),
			[](const RTC::RTP::RtpStreamRecv* stream)
			{ return stream && (stream->GetScore() > 0u || !stream->GetInactivityTimer()); });
	}

	int16_t SimulcastConsumer::GetCurrentTemporalLayer() const
	{
		return this->encodingContext->GetCurrentTemporalLayer();
	}

	void SimulcastConsumer::ProducerRtpStream(RTC::RTP::RtpStreamRecv* stream, uint32_t mappedSsrc)
	{
		SetProducerStream(stream, mappedSsrc);
	}

	// Unlike ProducerRtpStream, a new stream also emits a score and may change the target layers.
	void SimulcastConsumer::ProducerNewRtpStream(RTC::RTP::RtpStreamRecv* stream, uint32_t mappedSsrc)
	{
		SetProducerStream(stream, mappedSsrc);

		EmitScore();

		if (IsActive())
		{
			MayChangeLayers();
		}
	}

	void SimulcastConsumer::ProducerRtpStreamScore(
		RTC::RTP::RtpStreamRecv* /*rtpStream*/, uint8_t score, uint8_t previousScore)
	{
		EmitScore();

		// While the base is inactive nothing is recomputed; once no layer is usable the targets
		// are cleared to -1.
		if (!IsBaseActive())
		{
			return;
		}

		if (!IsActive())
		{
			UpdateTargetLayers(-1, -1);

			return;
		}

		// A live stream whose score only moved: the next distribution decides.
		if (score > 0u && previousScore > 0u && this->externallyManagedBitrate)
		{
			return;
		}

		// Reached on a stream going to or from score 0, or whenever layers are managed internally.
		MayChangeLayers();
	}

	void SimulcastConsumer::ProducerRtcpSenderReport(RTC::RTP::RtpStreamRecv* stream, bool first)
	{
		// Only a first report can make a stream switchable.
		if (!first)
		{
			return;
		}

		LogDebugTag(simulcast, "first SenderReport [ssrc:%u]", stream->GetSsrc());

		// A first report can make its layer pass CanSwitchToSpatialLayer, but only once the
		// reference layer has a report of its own.
		const auto* referenceStream = GetProducerStream(this->tsReferenceSpatialLayer);

		if (!referenceStream || referenceStream->GetSenderReportNtpMs() == 0u || !IsActive())
		{
			return;
		}

		MayChangeLayers();
	}

	uint8_t SimulcastConsumer::GetBitratePriority() const
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");

		// Inactive consumers ask for nothing from the distributor.
		return IsActive() ? this->priority : 0u;
	}

	uint32_t SimulcastConsumer::IncreaseLayer(uint32_t bitrate, bool considerLoss)
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");
		Assert(IsActive(), "should be active");

		// Each call moves the provisional layers one step up: one more temporal layer on the
		// provisional spatial layer, or temporal layer 0 of a higher spatial layer. It returns the
		// bitrate that step takes, or 0 when there is no step or it does not fit.
		if (
			this->provisionalSpatialLayer == this->preferredSpatialLayer &&
			this->provisionalTemporalLayer == this->preferredTemporalLayer)
		{
			return 0u;
		}

		uint32_t virtualBitrate { bitrate };

		// Fraction lost is out of 256: 5/256 is about 1.95%, under 2%, so the offer is treated as
		// 8% larger; 64/256 is 25%, so it shrinks by 12.5%; between 2% and 10% it is left as is.
		if (considerLoss)
		{
			const float lossPercentage =
				static_cast<float>(this->rtpStream->GetFractionLost()) * 100.0f / 256.0f;

			if (lossPercentage < 2.0f)
			{
				virtualBitrate = static_cast<uint32_t>(static_cast<double>(bitrate) * 1.08);
			}
			else if (lossPercentage > 10.0f)
			{
				virtualBitrate = static_cast<uint32_t>(
					static_cast<double>(bitrate) * (1.0 - (0.5 * static_cast<double>(lossPercentage) / 100.0)));
			}
		}

		const uint64_t nowMs = DepLibUV::NowMs();
		uint32_t requiredBitrate { 0u };
		int16_t spatialLayer { 0 };
		int16_t temporalLayer { 0 };

		// Starts at layer 0 on each call; layers below the provisional one are only passed over.
		for (; spatialLayer < static_cast<int16_t>(this->producerRtpStreams.size()); ++spatialLayer)
		{
			// Just downgraded for lack of bandwidth: no upgrade yet.
			if (
				nowMs - this->lastBweDowngradeMs < BweDowngradeConservativeMs &&
				this->provisionalSpatialLayer >= 0 && spatialLayer > this->currentSpatialLayer)
			{
				return 0u;
			}

			if (spatialLayer < this->provisionalSpatialLayer)
			{
				continue;
			}

			// Nothing above the preferred spatial layer is ever offered.
			if (spatialLayer > this->preferredSpatialLayer)
			{
				return 0u;
			}

			auto* producerStream = this->producerRtpStreams[spatialLayer];

			if (!producerStream || producerStream->GetScore() == 0u)
			{
				continue;
			}

			// A young stream is not trusted over a settled provisional one.
			if (
				spatialLayer != this->provisionalSpatialLayer && this->provisionalSpatialLayer != -1 &&
				producerStream->GetActiveMs() < StreamMinActiveMs &&
				this->producerRtpStreams[this->provisionalSpatialLayer]->GetActiveMs() >= StreamMinActiveMs)
			{
				continue;
			}

			if (!CanSwitchToSpatialLayer(spatialLayer))
			{
				continue;
			}

			requiredBitrate = 0u;

			// A stream reporting no temporal layers leaves requiredBitrate at 0, so the loop moves
			// on to the next spatial layer.
			if (producerStream->GetTemporalLayers() > 0u)
			{
				if (spatialLayer == this->provisionalSpatialLayer)
				{
					temporalLayer = static_cast<int16_t>(this->provisionalTemporalLayer + 1);

					// Past the top temporal layer of the provisional spatial layer there is
					// nothing more here; temporalLayer is reset for the next spatial layer.
					if (temporalLayer >= static_cast<int16_t>(producerStream->GetTemporalLayers()))
					{
						temporalLayer = 0;
						requiredBitrate = 0u;
					}
					else
					{
						requiredBitrate =
							producerStream->GetLayerBitrate(nowMs, 0u, static_cast<uint8_t>(temporalLayer));
					}
				}
				else
				{
					temporalLayer = 0;
					requiredBitrate = producerStream->GetLayerBitrate(nowMs, 0u, 0u);

					// Moving up a spatial layer replaces what the provisional one takes.
					if (
						requiredBitrate != 0u && this->provisionalSpatialLayer >= 0 &&
						this->provisionalSpatialLayer < spatialLayer)
					{
						// The provisional layer's cost is measured up to its provisional temporal
						// layer.
						const uint32_t provisionalBitrate =
							this->producerRtpStreams[this->provisionalSpatialLayer]->GetBitrate(
								nowMs, 0u, static_cast<uint8_t>(this->provisionalTemporalLayer));

						// E.g. 600000 for the new layer against 200000 for the provisional one
						// costs 400000; when the new layer is no dearer, 1 keeps the step nonzero
						// so it is still taken.
						requiredBitrate =
							requiredBitrate > provisionalBitrate ? requiredBitrate - provisionalBitrate : 1u;
					}
				}
			}

			// The first layer with a nonzero cost is the step.
			if (requiredBitrate != 0u)
			{
				break;
			}

			// No step found up to the preferred spatial layer.
			if (spatialLayer >= this->preferredSpatialLayer)
			{
				return 0u;
			}
		}

		// A step dearer than the loss-adjusted offer changes nothing, and the provisional layers
		// stay as they were.
		if (requiredBitrate == 0u || requiredBitrate > virtualBitrate)
		{
			return 0u;
		}

		this->provisionalSpatialLayer = spatialLayer;
		this->provisionalTemporalLayer = temporalLayer;

		// The charge never exceeds the real offer: with an offer of 100000 and under 2% loss the
		// virtual offer is 108000, so a step of 105000 fits and 100000 is returned.
		return std::min(requiredBitrate, bitrate);
	}

	void SimulcastConsumer::ApplyLayers()
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");
		Assert(IsActive(), "should be active");

		const int16_t provisionalSpatial = this->provisionalSpatialLayer;
		const int16_t provisionalTemporal = this->provisionalTemporalLayer;

		// Provisional layers go back to -1, so the next round's IncreaseLayer starts again from
		// layer 0.
		this->provisionalSpatialLayer = -1;
		this->provisionalTemporalLayer = -1;

		// Committing the current targets again would only clear the retransmission buffer and
		// request a key frame again.
		if (
			provisionalSpatial == this->targetSpatialLayer &&
			provisionalTemporal == this->targetTemporalLayer)
		{
			return;
		}

		UpdateTargetLayers(provisionalSpatial, provisionalTemporal);

		// A downgrade of a settled stream below what the endpoint wants is the
		// bandwidth's doing: hold back upgrades for a while.
		if (
			this->rtpStream->GetActiveMs() > BweDowngradeMinActiveMs &&
			this->targetSpatialLayer < this->currentSpatialLayer &&
			this->currentSpatialLayer <= this->preferredSpatialLayer)
		{
			this->lastBweDowngradeMs = DepLibUV::NowMs();
		}
	}

	uint32_t SimulcastConsumer::GetDesiredBitrate() const
	{
		Assert(this->externallyManagedBitrate, "bitrate is not externally managed");

		if (!IsActive())
		{
			return 0u;
		}

		const uint64_t nowMs = DepLibUV::NowMs();
		uint32_t desiredBitrate { 0u };

		// Null slots are skipped; the result is the largest producer bitrate, raised to the
		// encoding's maxBitrate if that is higher.
		for (auto* producerStream : this->producerRtpStreams)
		{
			if (producerStream)
			{
				desiredBitrate = std::max(desiredBitrate, producerStream->GetBitrate(nowMs));
			}
		}

		return std::max(desiredBitrate, this->rtpParameters.encodings.front().maxBitrate);
	}

	void SimulcastConsumer::SendRtpPacket(RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket)
	{
		// The packet's SSRC says which spatial layer it belongs to.
		const auto it = this->mapMappedSsrcSpatialLayer.find(packet->GetSsrc());

		// The router delivers only the producer's streams.
		if (it == this->mapMappedSsrcSpatialLayer.end())
		{
			return;
		}

		const int16_t spatialLayer = it->second;
		const uint16_t seq = packet->GetSequenceNumber();
		const bool isCurrent = spatialLayer == this->currentSpatialLayer;

		// Only packets of the current layer were headed for the endpoint, so only they are passed
		// to Drop; other layers' numbers never enter the output sequence.
		if (!IsActive() || this->targetTemporalLayer == -1)
		{
			if (isCurrent)
			{
				this->rtpSeqManager.Drop(seq);
			}

			return;
		}

		if (!this->supportedCodecPayloadTypes.test(packet->GetPayloadType()))
		{
			if (isCurrent)
			{
				this->rtpSeqManager.Drop(seq);
			}

			return;
		}

		// A packet of the target layer while a different layer is current may start the switch.
		const bool switching =
			spatialLayer == this->targetSpatialLayer && this->currentSpatialLayer != this->targetSpatialLayer;

		if (switching)
		{
			// Only a key frame can start the new stream.
			if (!packet->IsKeyFrame())
			{
				StorePacketInTargetLayerRetransmissionBuffer(
					this->targetLayerRetransmissionBuffer, TargetLayerRetransmissionBufferSize, packet,
					sharedPacket);

				return;
			}

			// The sync is pinned to this layer, so no packet of another layer can take it.
			this->syncRequired = true;
			this->syncSpatialLayer = spatialLayer;
		}
		else
		{
			// Apart from a switch, only the current layer's packets go on.
			if (!isCurrent)
			{
				return;
			}

			// After ResetSync the current layer itself must restart on a key frame.
			if (this->syncRequired && !packet->IsKeyFrame())
			{
				StorePacketInTargetLayerRetransmissionBuffer(
					this->targetLayerRetransmissionBuffer, TargetLayerRetransmissionBufferSize, packet,
					sharedPacket);

				return;
			}
		}

		// Padding only: nothing for the endpoint, and no gap either.
		if (packet->GetPayloadLength() == 0u)
		{
			if (isCurrent)
			{
				this->rtpSeqManager.Drop(seq);
			}

			return;
		}

		bool isKeyFrameSync { false };
		bool synced { false };

		// A layer of -1 lets any layer's packet that gets this far perform the sync.
		if (
			this->syncRequired && (this->syncSpatialLayer == -1 || this->syncSpatialLayer == spatialLayer))
		{
			isKeyFrameSync = packet->IsKeyFrame();

			if (isKeyFrameSync)
			{
				LogDebugTag(
					rtp, "sync key frame received [ssrc:%u, seq:%hu, ts:%u]", packet->GetSsrc(), seq,
					packet->GetTimestamp());
			}

			// Maps this layer's timestamps onto the reference layer's timeline; 0 for the
			// reference layer itself.
			uint32_t tsOffset = GetBaseTimestampOffset(spatialLayer);

			if (switching)
			{
				const uint32_t clockRate = this->rtpStream->GetClockRate();
				const uint32_t maxPacketTs = this->rtpStream->GetMaxPacketTs();
				// This is where the key frame would land on the outgoing timeline.
				const uint32_t mappedTs = packet->GetTimestamp() - tsOffset;
				uint32_t tsExtraOffset { 0u };

				// The new stream would go back in time: push it past the last sent
				// timestamp.
				if (mappedTs <= maxPacketTs)
				{
					// E.g. landing 300 ticks before the newest sent timestamp gives 300 plus
					// TsExtraOffsetMs worth of ticks. Since output = original - offset,
					// subtracting this from the offset moves the new stream just past the last one
					// sent.
					tsExtraOffset = maxPacketTs - mappedTs + (clockRate * TsExtraOffsetMs / 1000u);
				}

				const uint32_t maxTsExtraOffset = clockRate * MaxTsExtraOffsetMs / 1000u;

				// The first time the shift would be too large, a fresh key frame is requested and
				// this one is not used. The sync flags are cleared, and the next target key frame
				// re-enters the switching path.
				if (tsExtraOffset > maxTsExtraOffset)
				{
					if (!this->tsOffsetKeyFrameRequested)
					{
						LogWarnTag(
							simulcast,
							"cannot switch stream due to too high RTP timestamp extra offset needed (%u), requesting keyframe",
							tsExtraOffset);

						RequestKeyFrameForSpatialLayer(this->targetSpatialLayer);

						this->tsOffsetKeyFrameRequested = true;
						this->syncRequired = false;
						this->syncSpatialLayer = -1;

						return;
					}

					LogWarnTag(
						simulcast,
						"giving up on proper stream switching after got a requested keyframe for which still too high RTP timestamp extra offset is needed (%u)",
						tsExtraOffset);

					// The second time the shift is still too large, a shift of one tick is used
					// and the switch goes ahead.
					tsExtraOffset = 1u;
				}

				if (tsExtraOffset != 0u)
				{
					LogDebugTag(
						simulcast, "RTP timestamp extra offset generated for stream switching: %u", tsExtraOffset);

					tsOffset -= tsExtraOffset;
				}
			}

			this->rtpTimestampOffset = tsOffset;

			// An unfinished frame before the switch leaves a gap of one number,
			// which the receiver takes for a lost packet of that frame.
			this->rtpSeqManager.Sync(static_cast<uint16_t>(seq - (this->lastSentPacketMarker ? 1u : 2u)));
			this->encodingContext->SyncRequired();

			this->syncRequired = false;
			this->syncSpatialLayer = -1;
			// A successful sync allows a later over-large shift to request a key frame again.
			this->tsOffsetKeyFrameRequested = false;

			synced = true;
		}

		bool marker { false };

		if (switching)
		{
			// switchSeqReference records the key frame's number so that late packets of the new
			// stream, older than it, can be dropped below.
			this->currentSpatialLayer = this->targetSpatialLayer;
			this->switchSeqReference = seq;
			this->guardOldPackets = true;
			this->encodingContext->SetTargetTemporalLayer(this->targetTemporalLayer);
			this->encodingContext->SetCurrentTemporalLayer(packet->GetTemporalLayer());
			// The score reset sends no notification of its own; EmitScore below reports once,
			// after the layers change.
			this->rtpStream->ResetScore(10u, /*notify*/ false);

			EmitLayersChange();
			EmitScore();

			// The switching key frame goes out whatever the context says.
			packet->ProcessPayload(this->encodingContext.get(), marker);
		}
		else
		{
			// The guard ends once a number more than GuardOldPacketsSeqDistance past the key frame
			// is seen.
			if (this->guardOldPackets)
			{
				// Older than the key frame the stream started with.
				if (RTC::SeqManager<uint16_t>::IsSeqLowerThan(seq, this->switchSeqReference))
				{
					this->rtpSeqManager.Drop(seq);

					return;
				}

				if (RTC::SeqManager<uint16_t>::IsSeqHigherThan(
							seq, static_cast<uint16_t>(this->switchSeqReference + GuardOldPacketsSeqDistance)))
				{
					this->guardOldPackets = false;
				}
			}

			// A temporal layer change made by the context is reported like a spatial one.
			const int16_t previousTemporalLayer = this->encodingContext->GetCurrentTemporalLayer();

			// Above the target temporal layer, or refused by the codec handler.
			if (!packet->ProcessPayload(this->encodingContext.get(), marker))
			{
				this->rtpSeqManager.Drop(seq);

				return;
			}

			if (previousTemporalLayer != this->encodingContext->GetCurrentTemporalLayer())
			{
				EmitLayersChange();
			}
		}

		const bool accepted = Forward(packet, sharedPacket, synced);

		// Only the key frame that ended a sync releases the held packets, with its original number
		// and whether it was sent.
		if (isKeyFrameSync)
		{
			FlushTargetLayerRetransmissionBuffer(this->targetLayerRetransmissionBuffer, seq, accepted);
		}
	}

	bool SimulcastConsumer::Forward(
		RTC::RTP::Packet* packet, RTC::RTP::SharedPacket& sharedPacket, bool synced)
	{
		const uint32_t originalSsrc = packet->GetSsrc();
		const uint16_t originalSeq = packet->GetSequenceNumber();
		const uint32_t originalTimestamp = packet->GetTimestamp();
		uint16_t outputSeq { 0u };

		// A number dropped before (a padding packet sent again with a payload,
		// say) has no place in the outgoing sequence any more.
		if (!this->rtpSeqManager.Input(originalSeq, outputSeq))
		{
			// Input refused the number, so whatever ProcessPayload changed in the payload is
			// undone before returning.
			packet->RestorePayload();

			return false;
		}

		// Unsigned arithmetic wraps modulo 2^32, so an offset larger than the timestamp still maps
		// correctly.
		const uint32_t outputTimestamp = originalTimestamp - this->rtpTimestampOffset;

		packet->SetSsrc(this->rtpParameters.encodings.front().ssrc);
		packet->SetSequenceNumber(outputSeq);
		packet->SetTimestamp(outputTimestamp);

		if (synced)
		{
			LogDebugTag(
				rtp, "sending sync packet [ssrc:%u, seq:%hu, ts:%u] from original [ssrc:%u, seq:%hu, ts:%u]",
				packet->GetSsrc(), outputSeq, outputTimestamp, originalSsrc, originalSeq, originalTimestamp);
		}

		const auto result = SendToStream(this->rtpStream, packet, sharedPacket);

		if (result == RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED)
		{
			LogWarnTag(
				rtp, "failed to send packet [ssrc:%u, seq:%hu, ts:%u] from original [ssrc:%u, seq:%hu, ts:%u]",
				packet->GetSsrc(), outputSeq, outputTimestamp, originalSsrc, originalSeq, originalTimestamp);
		}
		// Whether the newest packet sent ended its frame decides the gap at the
		// next switch.
		else if (outputSeq == this->rtpSeqManager.GetMaxOutputSeq())
		{
			this->lastSentPacketMarker = packet->HasMarker();
		}

		packet->SetSsrc(originalSsrc);
		packet->SetSequenceNumber(originalSeq);
		packet->SetTimestamp(originalTimestamp);
		// The header and payload are restored before the stored copy is made, so the copy and the
		// caller see the producer's packet.
		packet->RestorePayload();

		// The stored copy keeps the header as the producer sent it.
		if (
			result == RTC::RTP::RtpStreamSend::ReceivePacketResult::ACCEPTED_AND_STORED &&
			!sharedPacket.HasPacket())
		{
			sharedPacket.Assign(packet);
		}

		// True unless the stream discarded the packet, including when Input refused it above.
		return result != RTC::RTP::RtpStreamSend::ReceivePacketResult::DISCARDED;
	}

	void SimulcastConsumer::ReceiveKeyFrameRequest(
		RTC::RTCP::FeedbackPs::MessageType messageType, uint32_t ssrc)
	{
		ReceiveKeyFrameRequestOfStream(this->rtpStream, messageType, ssrc);

		if (IsActive())
		{
			// The key frame is asked of the layer now being sent.
			RequestKeyFrameForSpatialLayer(this->currentSpatialLayer);
		}
	}

	void SimulcastConsumer::HandleRequest(Channel::ChannelRequest* request)
	{
		switch (request->method)
		{
			case FBS::Request::Method::CONSUMER_DUMP:
			{
				auto dump = FillBuffer(Channel::ChannelRequest::bufferBuilder);

				request->Accept(FBS::Response::Body::Consumer_DumpResponse, dump);

				break;
			}

			case FBS::Request::Method::CONSUMER_SET_PREFERRED_LAYERS:
			{
				const auto* preferredLayers =
					request->GetBody<FBS::Consumer::SetPreferredLayersRequest>()->preferredLayers();

				if (!preferredLayers)
				{
					ThrowTypeError("missing preferredLayers");
				}

				const int16_t previousSpatialLayer = this->preferredSpatialLayer;
				const int16_t previousTemporalLayer = this->preferredTemporalLayer;
				// Clamping uses the send stream's layer counts, and the response carries the
				// clamped values, not the requested ones.
				const auto spatialLayers = static_cast<int16_t>(this->rtpStream->GetSpatialLayers());
				const auto temporalLayers = static_cast<int16_t>(this->rtpStream->GetTemporalLayers());

				this->preferredSpatialLayer =
					std::min<int16_t>(preferredLayers->spatialLayer(), static_cast<int16_t>(spatialLayers - 1));
				this->preferredTemporalLayer =
					preferredLayers->temporalLayer().has_value()
						? std::min<int16_t>(
								preferredLayers->temporalLayer().value(), static_cast<int16_t>(temporalLayers - 1))
						: static_cast<int16_t>(temporalLayers - 1);

				LogDebugTag(
					simulcast, "preferred layers changed [spatial:%hi, temporal:%hi, consumerId:%s]",
					this->preferredSpatialLayer, this->preferredTemporalLayer, this->id.c_str());

				auto& builder = Channel::ChannelRequest::bufferBuilder;
				const auto layers = FBS::Consumer::CreateConsumerLayers(
					builder, static_cast<uint8_t>(this->preferredSpatialLayer),
					static_cast<uint8_t>(this->preferredTemporalLayer));
				auto response = FBS::Consumer::CreateSetPreferredLayersResponse(builder, layers);

				request->Accept(FBS::Response::Body::Consumer_SetPreferredLayersResponse, response);

				const bool changed = this->preferredSpatialLayer != previousSpatialLayer ||
														 this->preferredTemporalLayer != previousTemporalLayer;

				// The request is already accepted, so an unchanged preference or an inactive
				// consumer just stops here.
				if (!changed || !IsActive())
				{
					break;
				}

				RTC::ConsumerTypes::VideoLayers newLayers;

				if (!RecalculateTargetLayers(newLayers))
				{
					break;
				}

				// Under external management the distributor applies the change; otherwise the
				// targets are set at once.
				if (this->externallyManagedBitrate)
				{
					this->listener->OnConsumerNeedBitrateChange(this);
				}
				else
				{
					UpdateTargetLayers(newLayers.spatial, newLayers.temporal);
				}

				break;
			}

			case FBS::Request::Method::CONSUMER_REQUEST_KEY_FRAME:
			{
				if (IsActive())
				{
					// Asks for the target layer and, mid-switch, for the current one too.
					RequestKeyFrames();
				}

				request->Accept();

				break;
			}

			default:
			{
				RTC::Consumer::HandleRequest(request);
			}
		}
	}

	void SimulcastConsumer::UserOnTransportConnected()
	{
		// The next sent packet must be a key frame of any layer before layers are chosen again.
		ResetSync();

		if (IsActive())
		{
			MayChangeLayers();
		}
	}

	void SimulcastConsumer::UserOnTransportDisconnected()
	{
		Stop();
	}

	void SimulcastConsumer::UserOnPaused()
	{
		Stop();

		if (this->externallyManagedBitrate)
		{
			this->listener->OnConsumerNeedZeroBitrate(this);
		}
	}

	void SimulcastConsumer::UserOnResumed()
	{
		ResetSync();

		// No old-packet guard survives a resume; the next switch sets it again.
		this->guardOldPackets = false;

		if (IsActive())
		{
			MayChangeLayers();
		}
	}

	void SimulcastConsumer::OnRtpStreamScore(
		RTC::RTP::RtpStream* /*rtpStream*/, uint8_t /*score*/, uint8_t /*previousScore*/)
	{
		EmitScore();

		// The send stream's own score only drives layer changes when layers are managed
		// internally.
		if (!IsActive() || this->externallyManagedBitrate)
		{
			return;
		}

		RTC::ConsumerTypes::VideoLayers newLayers;

		if (RecalculateTargetLayers(newLayers))
		{
			UpdateTargetLayers(newLayers.spatial, newLayers.temporal);
		}
	}

	void SimulcastConsumer::OnRtpStreamRetransmitRtpPacket(
		RTC::RTP::RtpStreamSend* stream, RTC::RTP::Packet* packet)
	{
		RetransmitRtpPacket(stream, packet);
	}

	RTC::RTP::RtpStreamRecv* SimulcastConsumer::GetProducerStream(int16_t spatialLayer) const
	{
		// Out-of-range indexes, -1 included, give null instead of failing.
		if (spatialLayer < 0 || spatialLayer >= static_cast<int16_t>(this->producerRtpStreams.size()))
		{
			return nullptr;
		}

		return this->producerRtpStreams[spatialLayer];
	}

	void SimulcastConsumer::SetProducerStream(RTC::RTP::RtpStreamRecv* stream, uint32_t mappedSsrc)
	{
		const auto it = this->mapMappedSsrcSpatialLayer.find(mappedSsrc);

		// Each stream the router hands over must carry one of the consumable SSRCs.
		Assert(it != this->mapMappedSsrcSpatialLayer.end(), "unknown mappedSsrc");

		this->producerRtpStreams[it->second] = stream;
	}

	void SimulcastConsumer::MayChangeLayers()
	{
		RTC::ConsumerTypes::VideoLayers newLayers;

		if (!RecalculateTargetLayers(newLayers))
		{
			return;
		}

		if (this->externallyManagedBitrate)
		{
			// A temporal-only change waits for the next distribution.
			if (newLayers.spatial != this->targetSpatialLayer)
			{
				this->listener->OnConsumerNeedBitrateChange(this);
			}

			return;
		}

		UpdateTargetLayers(newLayers.spatial, newLayers.temporal);
	}

	bool SimulcastConsumer::RecalculateTargetLayers(RTC::ConsumerTypes::VideoLayers& newLayers) const
	{
		// Picks the highest usable spatial layer, stopping at the first one at or above the
		// preferred layer. E.g. with preferred 1, layers 0 and 2 live and layer 1 at score 0,
		// layer 0 is taken, then 1 is skipped, then 2 is taken and the loop stops. Layer 2 is
		// above the preferred one, so temporal becomes 0.
		newLayers = {};

		const uint64_t nowMs = DepLibUV::NowMs();

		for (int16_t spatialLayer = 0;
				 spatialLayer < static_cast<int16_t>(this->producerRtpStreams.size());
				 ++spatialLayer)
		{
			const auto* producerStream = this->producerRtpStreams[spatialLayer];

			if (!producerStream)
			{
				continue;
			}

			// Just downgraded for lack of bandwidth: no upgrade yet.
			if (
				nowMs - this->lastBweDowngradeMs < BweDowngradeConservativeMs && newLayers.spatial >= 0 &&
				spatialLayer > this->currentSpatialLayer)
			{
				continue;
			}

			if (producerStream->GetScore() == 0u)
			{
				continue;
			}

			if (
				this->externallyManagedBitrate && newLayers.spatial >= 0 &&
				producerStream->GetActiveMs() < StreamMinActiveMs)
			{
				continue;
			}

			if (!CanSwitchToSpatialLayer(spatialLayer))
			{
				continue;
			}

			newLayers.spatial = spatialLayer;

			if (spatialLayer >= this->preferredSpatialLayer)
			{
				break;
			}
		}

		if (newLayers.spatial >= 0)
		{
			if (newLayers.spatial == this->preferredSpatialLayer)
			{
				newLayers.temporal = this->preferredTemporalLayer;
			}
			else if (newLayers.spatial < this->preferredSpatialLayer)
			{
				// Below the preferred spatial layer the top temporal layer is used.
				newLayers.temporal = static_cast<int16_t>(this->rtpStream->GetTemporalLayers() - 1);
			}
			else
			{
				newLayers.temporal = 0;
			}
		}

		// True only when the result differs from the current target, so callers act on changes
		// alone.
		return newLayers.spatial != this->targetSpatialLayer ||
					 newLayers.temporal != this->targetTemporalLayer;
	}

	void SimulcastConsumer::UpdateTargetLayers(int16_t newTargetSpatialLayer, int16_t newTargetTemporalLayer)
	{
		if (newTargetSpatialLayer != -1)
		{
			// The timestamp reference moves to the new target when there is none or when the
			// reference stream has no Sender Report yet.
			const auto* referenceStream = GetProducerStream(this->tsReferenceSpatialLayer);

			if (
				this->tsReferenceSpatialLayer == -1 || !referenceStream ||
				referenceStream->GetSenderReportNtpMs() == 0u)
			{
				this->tsReferenceSpatialLayer = newTargetSpatialLayer;

				LogDebugTag(
					simulcast, "using spatial layer %hi as RTP timestamp reference",
					this->tsReferenceSpatialLayer);
			}
		}

		if (newTargetSpatialLayer != this->targetSpatialLayer)
		{
			// The held packets belong to the old target layer.
			this->targetLayerRetransmissionBuffer.clear();
		}

		if (newTargetSpatialLayer == -1)
		{
			this->targetSpatialLayer = -1;
			this->targetTemporalLayer = -1;
			this->currentSpatialLayer = -1;
			this->encodingContext->SetTargetTemporalLayer(-1);
			this->encodingContext->SetCurrentTemporalLayer(-1);

			LogDebugTag(
				simulcast, "target layers changed [spatial:-1, temporal:-1, consumerId:%s]", this->id.c_str());

			EmitLayersChange();

			return;
		}

		this->targetSpatialLayer = newTargetSpatialLayer;
		this->targetTemporalLayer = newTargetTemporalLayer;

		// A temporal change needs no key frame.
		if (this->targetSpatialLayer == this->currentSpatialLayer)
		{
			// On the current spatial layer the context filters temporal layers at once, with no
			// key frame needed.
			this->encodingContext->SetTargetTemporalLayer(this->targetTemporalLayer);
		}

		LogDebugTag(
			simulcast, "target layers changed [spatial:%hi, temporal:%hi, consumerId:%s]",
			this->targetSpatialLayer, this->targetTemporalLayer, this->id.c_str());

		if (this->targetSpatialLayer != this->currentSpatialLayer)
		{
			// A spatial switch waits in SendRtpPacket for a key frame of the target, so one is
			// requested.
			RequestKeyFrameForSpatialLayer(this->targetSpatialLayer);
		}
	}

	bool SimulcastConsumer::CanSwitchToSpatialLayer(int16_t spatialLayer) const
	{
		const auto* producerStream = GetProducerStream(spatialLayer);

		// Callers check for a producer stream first; a missing one is a broken assumption.
		Assert(producerStream, "no Producer RtpStream for the given spatialLayer:%hi", spatialLayer);

		// Its timestamps can be related to the reference stream's only once it
		// has sent a report.
		return this->tsReferenceSpatialLayer == -1 || spatialLayer == this->tsReferenceSpatialLayer ||
					 producerStream->GetSenderReportNtpMs() != 0u;
	}

	void SimulcastConsumer::RequestKeyFrameForSpatialLayer(int16_t spatialLayer)
	{
		// The request carries the SSRC of the consumable encoding at that layer's index.
		if (this->kind != RTC::Media::Kind::VIDEO || !GetProducerStream(spatialLayer))
		{
			return;
		}

		this->listener->OnConsumerKeyFrameRequested(
			this, this->consumableRtpEncodings[spatialLayer].ssrc);
	}

	void SimulcastConsumer::RequestKeyFrames()
	{
		RequestKeyFrameForSpatialLayer(this->targetSpatialLayer);

		if (this->currentSpatialLayer != this->targetSpatialLayer)
		{
			RequestKeyFrameForSpatialLayer(this->currentSpatialLayer);
		}
	}

	void SimulcastConsumer::EmitLayersChange() const
	{
		auto& builder = this->shared->channelNotifier->builder;
		flatbuffers::Offset<FBS::Consumer::ConsumerLayers> layers;

		// With no current spatial layer the notification carries no layers; the temporal layer is
		// clamped so -1 is never sent.
		if (this->currentSpatialLayer >= 0)
		{
			layers = FBS::Consumer::CreateConsumerLayers(
				builder, static_cast<uint8_t>(this->currentSpatialLayer),
				static_cast<uint8_t>(std::max<int16_t>(GetCurrentTemporalLayer(), 0)));
		}

		auto notification = FBS::Consumer::CreateLayersChangeNotification(builder, layers);

		this->shared->channelNotifier->Emit(
			this->id, FBS::Notification::Event::CONSUMER_LAYERS_CHANGE,
			FBS::Notification::Body::Consumer_LayersChangeNotification, notification);
	}

	void SimulcastConsumer::ResetSync()
	{
		// Any layer's next key frame may now perform the sync.
		this->syncRequired = true;
		this->syncSpatialLayer = -1;
		this->tsOffsetKeyFrameRequested = false;
	}

	void SimulcastConsumer::Stop()
	{
		// Zeroing the downgrade time lifts the upgrade hold once the consumer restarts.
		this->lastBweDowngradeMs = 0u;
		this->rtpStream->Pause();
		this->targetLayerRetransmissionBuffer.clear();

		UpdateTargetLayers(-1, -1);
	}

	uint32_t SimulcastConsumer::GetBaseTimestampOffset(int16_t spatialLayer)
	{
		// Returns what to subtract from this layer's timestamps to put them on the reference
		// layer's timeline.
		if (spatialLayer == this->tsReferenceSpatialLayer)
		{
			return 0u;
		}

		const auto* referenceStream = GetProducerStream(this->tsReferenceSpatialLayer);
		const auto* producerStream = GetProducerStream(spatialLayer);

		// Switching needs both reports, but a later report of the reference may
		// carry a zero NTP time: rather than relate to nothing, the new stream
		// becomes the reference and the extra offset keeps time moving forward.
		if (
			!referenceStream || referenceStream->GetSenderReportNtpMs() == 0u || !producerStream ||
			producerStream->GetSenderReportNtpMs() == 0u)
		{
			LogWarnTag(
				simulcast, "no Sender Report to relate spatial layer %hi to the RTP timestamp reference",
				spatialLayer);

			this->tsReferenceSpatialLayer = spatialLayer;

			return 0u;
		}

		// E.g. reference report at 10000 ms with ts 900000, this layer's at 10500 ms with ts
		// 2000000, clock 90000. That gives 500 ms = 45000 ticks, so the offset is 2000000 - 900000
		// - 45000 = 1055000, and 2000000 maps to 945000, which is 45000 past the reference.
		const auto ntpDiffMs = static_cast<int64_t>(producerStream->GetSenderReportNtpMs()) -
													 static_cast<int64_t>(referenceStream->GetSenderReportNtpMs());
		const int64_t ntpDiffTs = ntpDiffMs * static_cast<int64_t>(this->rtpStream->GetClockRate()) / 1000;

		return producerStream->GetSenderReportTs() - referenceStream->GetSenderReportTs() -
					 static_cast<uint32_t>(ntpDiffTs);
	}
} // namespace RTC

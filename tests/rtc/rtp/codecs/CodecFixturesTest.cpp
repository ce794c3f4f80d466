// The codecs over real captures made by GStreamer's encoders and payloaders,
// checked against what the encoders were told and what tshark reads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/rtp/codecs/H264.hpp"
#include "rtc/rtp/codecs/Opus.hpp"
#include "rtc/rtp/codecs/VP8.hpp"
#include "rtc/rtp/codecs/VP9.hpp"
#include "tests/rtc/rtp/codecs/CaptureHelpers.hpp"
#include "tests/rtc/rtp/codecs/CodecHelpers.hpp"

using namespace CaptureHelpers;
using Capture = std::vector<std::unique_ptr<Received>>;
using RTC::RTP::Codecs::H264;
using RTC::RTP::Codecs::Opus;
using RTC::RTP::Codecs::VP8;
using RTC::RTP::Codecs::VP9;

namespace
{
	enum class Codec
	{
		VP8,
		VP9,
		H264,
		OPUS
	};

	struct CaptureFile
	{
		const char* folder;
		const char* name;
		Codec codec;
	};

	const CaptureFile captures[] = {
		{ "rtp", "vp8-7bit", Codec::VP8 },     { "rtp", "vp8-15bit", Codec::VP8 },
		{ "rtp", "vp9", Codec::VP9 },          { "rtp", "h264", Codec::H264 },
		{ "rtp", "opus", Codec::OPUS },        { "codecs", "vp8-l1t3", Codec::VP8 },
		{ "codecs", "vp9-15bit", Codec::VP9 }, { "codecs", "h264-stap-fu", Codec::H264 },
		{ "codecs", "opus-dtx", Codec::OPUS },
	};

	// What the receive stream does for each accepted packet.
	Capture Receive(const std::string& folder, const std::string& name, Codec codec)
	{
		auto capture = ReadCapture(folder, name);
		std::unique_ptr<RTC::RTP::Codecs::DependencyDescriptor::TemplateDependencyStructure> structure;

		for (auto& received : capture)
		{
			EXPECT_NE(received->packet, nullptr);

			switch (codec)
			{
				case Codec::VP8:
					VP8::ProcessRtpPacket(received->packet.get());
					break;
				case Codec::VP9:
					VP9::ProcessRtpPacket(received->packet.get());
					break;
				case Codec::H264:
					H264::ProcessRtpPacket(received->packet.get(), structure);
					break;
				case Codec::OPUS:
					Opus::ProcessRtpPacket(received->packet.get());
					break;
			}
		}

		return capture;
	}

	std::unique_ptr<RTC::RTP::Codecs::EncodingContext> MakeContext(Codec codec, int16_t temporal)
	{
		switch (codec)
		{
			case Codec::VP8:
				return CodecHelpers::MakeContext<VP8::EncodingContext>(1, 3, 0, temporal);
			case Codec::VP9:
				return CodecHelpers::MakeContext<VP9::EncodingContext>(1, 3, 0, temporal);
			case Codec::H264:
				return CodecHelpers::MakeContext<H264::EncodingContext>(1, 3, 0, temporal);
			case Codec::OPUS:
			default:
				return CodecHelpers::MakeContext<Opus::EncodingContext>(1, 1, 0, temporal);
		}
	}

	std::vector<size_t> KeyFramePackets(const Capture& capture)
	{
		std::vector<size_t> keys;

		for (size_t i { 0u }; i < capture.size(); ++i)
		{
			if (capture[i]->packet->IsKeyFrame())
			{
				keys.push_back(i);
			}
		}

		return keys;
	}

	// The first packet of each of these frames.
	std::vector<size_t> FirstPacketsOf(const Capture& capture, const std::vector<size_t>& frames)
	{
		const auto indexes = FrameIndexes(capture);
		std::vector<size_t> packets;

		for (const size_t frame : frames)
		{
			for (size_t i { 0u }; i < indexes.size(); ++i)
			{
				if (indexes[i] == frame)
				{
					packets.push_back(i);
					break;
				}
			}
		}

		return packets;
	}

	uint8_t Tid(const Row& row)
	{
		return static_cast<uint8_t>(std::stoul(row.at("vp8.pld.tid")));
	}
} // namespace

// Key frames where the encoders put them: every 5 frames (vp8-7bit), only the
// first (vp8-15bit, default distance), every 6 frames (VP9 and rtp's H264).
TEST(RtpCodecsFixtures, KeyFramesWhereTheEncoderPutThem)
{
	const struct
	{
		CaptureFile file;
		std::vector<size_t> keyFrames;
	} cases[] = {
		{ captures[0], { 0, 5, 10 } },
		{ captures[1], { 0 } },
		{ captures[2], { 0, 6 } },
		{ captures[6], { 0, 6 } },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.file.name);
		const auto capture = Receive(c.file.folder, c.file.name, c.file.codec);

		EXPECT_EQ(KeyFramePackets(capture), FirstPacketsOf(capture, c.keyFrames));
	}

	// H264 key frames are the packets that carry the sequence parameter set,
	// sent before each IDR frame (frames 0 and 6).
	const auto h264 = Receive("rtp", "h264", Codec::H264);
	const auto keys = KeyFramePackets(h264);
	const auto frames = FrameIndexes(h264);

	ASSERT_EQ(keys.size(), 2u);
	EXPECT_EQ(frames[keys[0]], 0u);
	EXPECT_EQ(frames[keys[1]], 6u);
}

// Against tshark: VP8 key frames (frame type 0), H264 sequence parameter sets
// alone, aggregated in STAP-A or starting an FU-A, Opus frames without data.
TEST(RtpCodecsFixtures, KeyFramesAndDtxAsTsharkReadsThem)
{
	const auto vp8 = Receive("codecs", "vp8-l1t3", Codec::VP8);
	const auto vp8Rows = ReadRows("codecs", "expected.tsv", "vp8-l1t3");

	ASSERT_EQ(vp8.size(), vp8Rows.size());

	for (size_t i { 0u }; i < vp8.size(); ++i)
	{
		SCOPED_TRACE("vp8-l1t3 #" + std::to_string(i));
		EXPECT_EQ(vp8[i]->packet->IsKeyFrame(), vp8Rows[i].at("vp8.hdr.frametype") == "0");
		EXPECT_EQ(vp8[i]->packet->GetTemporalLayer(), Tid(vp8Rows[i]));
	}

	const auto h264 = Receive("codecs", "h264-stap-fu", Codec::H264);
	const auto h264Rows = ReadRows("codecs", "expected.tsv", "h264-stap-fu");
	size_t stapA { 0u };
	size_t fuA { 0u };
	size_t keyFrames { 0u };

	ASSERT_EQ(h264.size(), h264Rows.size());

	for (size_t i { 0u }; i < h264.size(); ++i)
	{
		SCOPED_TRACE("h264-stap-fu #" + std::to_string(i));
		const auto& row = h264Rows[i];
		const std::string headers = "," + row.at("h264.nal_unit_hdr") + ",";
		const bool sps = headers.find(",7,") != std::string::npos ||
										 (row.at("h264.nal_unit_type") == "7" && row.at("h264.start.bit") == "1");

		stapA += headers.starts_with(",24,") ? 1u : 0u;
		fuA += headers.starts_with(",28,") ? 1u : 0u;
		keyFrames += sps ? 1u : 0u;
		EXPECT_EQ(h264[i]->packet->IsKeyFrame(), sps);
	}

	// The capture has what it is there for.
	EXPECT_GT(stapA, 0u);
	EXPECT_GT(fuA, 0u);
	EXPECT_GT(keyFrames, 1u);

	const auto opus = Receive("codecs", "opus-dtx", Codec::OPUS);
	const auto opusRows = ReadRows("codecs", "expected.tsv", "opus-dtx");
	auto dropDtx = MakeContext(Codec::OPUS, 0);
	size_t dtx { 0u };

	dropDtx->SetIgnoreDtx(true);
	ASSERT_EQ(opus.size(), opusRows.size());

	for (size_t i { 0u }; i < opus.size(); ++i)
	{
		SCOPED_TRACE("opus-dtx #" + std::to_string(i));
		const bool silent = opusRows[i].at("opus.frame_data.length") == "0";
		bool marker { false };

		dtx += silent ? 1u : 0u;
		EXPECT_EQ(opus[i]->packet->ProcessPayload(dropDtx.get(), marker), !silent);
	}

	EXPECT_GT(dtx, 0u);
	EXPECT_LT(dtx, opus.size());
}

// A widened 7-bit picture id keeps its value; nothing else moves.
TEST(RtpCodecsFixtures, WidenedPictureIdsKeepTheirValue)
{
	const auto original = ReadCapture("rtp", "vp8-7bit");
	const auto widened = Receive("rtp", "vp8-7bit", Codec::VP8);
	const auto rows = ReadRows("rtp", "vp8-picture-ids.tsv", "vp8-7bit");

	ASSERT_EQ(widened.size(), rows.size());

	for (size_t i { 0u }; i < widened.size(); ++i)
	{
		SCOPED_TRACE(i);
		const auto& before = *original[i]->packet;
		const auto& after = *widened[i]->packet;
		const auto descriptor = VP8::Parse(after.GetPayload(), after.GetPayloadLength());

		ASSERT_NE(descriptor, nullptr);
		EXPECT_TRUE(descriptor->hasTwoBytesPictureId);
		EXPECT_EQ(descriptor->pictureId, std::stoul(rows[i].at("vp8.pld.pictureid")));
		ASSERT_EQ(after.GetPayloadLength(), before.GetPayloadLength() + 1u);
		EXPECT_EQ(after.GetPayload()[2], 0x80);
		EXPECT_TRUE(std::equal(
			before.GetPayload() + 3, before.GetPayload() + before.GetPayloadLength(),
			after.GetPayload() + 4));
	}
}

// For each target layer: exactly the packets of the wanted layers go out,
// and their picture ids and TL0PICIDX values are gap-free.
TEST(RtpCodecsFixtures, Vp8TemporalFilteringIsGapFree)
{
	const auto rows = ReadRows("codecs", "expected.tsv", "vp8-l1t3");

	for (int16_t target { 0 }; target < 3; ++target)
	{
		SCOPED_TRACE("target " + std::to_string(target));
		auto capture = Receive("codecs", "vp8-l1t3", Codec::VP8);
		auto context = MakeContext(Codec::VP8, target);
		int32_t lastPictureId { -1 };
		int32_t lastTl0PictureIndex { -1 };
		size_t forwarded { 0u };

		ASSERT_EQ(capture.size(), rows.size());
		ASSERT_TRUE(capture[0]->packet->IsKeyFrame());

		// The consumer starts at the key frame on its temporal layer.
		context->SetCurrentTemporalLayer(capture[0]->packet->GetTemporalLayer());
		context->SyncRequired();

		for (size_t i { 0u }; i < capture.size(); ++i)
		{
			auto& packet = *capture[i]->packet;
			bool marker { false };
			const bool sent = packet.ProcessPayload(context.get(), marker);

			ASSERT_EQ(sent, Tid(rows[i]) <= target) << "packet " << i;

			if (sent)
			{
				const auto out = VP8::Parse(packet.GetPayload(), packet.GetPayloadLength());

				// A picture split over packets repeats its id; a new one follows.
				if (lastPictureId != -1 && out->pictureId != lastPictureId)
				{
					EXPECT_EQ(out->pictureId, (lastPictureId + 1) & 0x7FFF) << "packet " << i;
				}

				if (lastTl0PictureIndex != -1 && out->tl0PictureIndex != lastTl0PictureIndex)
				{
					EXPECT_EQ(out->tl0PictureIndex, (lastTl0PictureIndex + 1) & 0xFF) << "packet " << i;
				}

				lastPictureId = out->pictureId;
				lastTl0PictureIndex = out->tl0PictureIndex;
				++forwarded;
			}

			packet.RestorePayload();
		}

		EXPECT_EQ(context->GetCurrentTemporalLayer(), target);
		EXPECT_GT(forwarded, 0u);
	}
}

// Every consumer gets the producer's bytes back after its send.
TEST(RtpCodecsFixtures, RestoreIsByteExactForEveryCaptureAndTarget)
{
	for (const auto& file : captures)
	{
		for (int16_t target { 0 }; target < 3; ++target)
		{
			SCOPED_TRACE(std::string(file.name) + " target " + std::to_string(target));
			auto capture = Receive(file.folder, file.name, file.codec);
			auto context = MakeContext(file.codec, target);
			size_t rewritten { 0u };
			// VP8 rewrites the packets that carry both a picture id and a
			// TL0PICIDX; a capture without them proves nothing about restoring.
			size_t rewritable { 0u };

			for (const auto& received : capture)
			{
				const auto& packet = *received->packet;
				const auto vp8 = file.codec == Codec::VP8
													 ? VP8::Parse(packet.GetPayload(), packet.GetPayloadLength())
													 : nullptr;

				rewritable += vp8 && vp8->hasPictureId && vp8->hasTl0PictureIndex ? 1u : 0u;
			}

			context->SetCurrentSpatialLayer(0);
			context->SetCurrentTemporalLayer(0);
			// Output ids continue from elsewhere, so that VP8 rewrites change bytes.
			context->SyncRequired();

			for (auto& received : capture)
			{
				auto& packet = *received->packet;
				const auto before = received->Contents();
				bool marker { false };

				packet.ProcessPayload(context.get(), marker);
				rewritten += received->Contents() != before ? 1u : 0u;
				packet.RestorePayload();

				ASSERT_EQ(received->Contents(), before);
			}

			// Every codec but VP8 forwards its payload as received.
			if (rewritable == 0u)
			{
				EXPECT_EQ(rewritten, 0u);
			}
			else
			{
				EXPECT_GT(rewritten, 0u);
			}
		}
	}
}

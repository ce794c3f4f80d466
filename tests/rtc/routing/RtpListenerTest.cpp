// Resolution of received RTP packets to producers: SSRC, then MID, then RID,
// with SSRC learning, and the all-or-nothing registration of a producer.

#include "rtc/routing/RtpListener.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/routing/Producer.hpp"
#include "tests/rtc/routing/ProducerHelpers.hpp"
#include "tests/rtc/rtp/PacketHelpers.hpp"
#include "worker/QuorvelError.hpp"

namespace
{
	// In makeProducer a zero ssrc or rtxSsrc and an empty rid each mean the field is left unset.
	struct Encoding
	{
		uint32_t ssrc { 0u };
		uint32_t rtxSsrc { 0u };
		std::string rid;
	};

	// A real video producer with these encodings (VP8 with RTX); without
	// encodings it has one that only its MID identifies. It listens to nothing
	// and emits nothing here.
	std::unique_ptr<RTC::Producer> makeProducer(
		const std::string& id, const std::string& mid, const std::vector<Encoding>& encodings)
	{
		// Both statics are shared by every producer made here. The notifier has a null channel, as
		// the helper's comment says it emits nothing.
		static RTC::Shared shared(
			std::make_unique<ChannelMessageRegistrator>(),
			std::make_unique<Channel::ChannelNotifier>(nullptr));
		static ProducerHelpers::NullListener listener;
		auto description = ProducerHelpers::Vp8Video();

		description.mid = mid;
		// The VP8 template's own encodings and mappings are dropped so that only the requested
		// ones remain.
		description.encodings.clear();
		description.encodingMappings.clear();

		// It is pre-incremented before use, so the first encoding maps to 9001 and the second to
		// 9002. The fallback below keeps 9000 for itself.
		uint32_t mappedSsrc { 9000u };

		for (const auto& e : encodings)
		{
			ProducerHelpers::Encoding encoding;
			ProducerHelpers::EncodingMapping mapping;

			if (e.ssrc != 0u)
			{
				encoding.ssrc = e.ssrc;
				mapping.ssrc = e.ssrc;
			}

			if (e.rtxSsrc != 0u)
			{
				encoding.rtxSsrc = e.rtxSsrc;
			}

			if (!e.rid.empty())
			{
				encoding.rid = e.rid;
				mapping.rid = e.rid;
			}

			mapping.mappedSsrc = ++mappedSsrc;
			description.encodings.push_back(encoding);
			description.encodingMappings.push_back(mapping);
		}

		// With no encodings requested, the producer gets one default encoding and a mapping with
		// no SSRC and no RID. Only the MID can then route packets to it.
		if (encodings.empty())
		{
			description.encodings.emplace_back();
			description.encodingMappings.push_back({ std::nullopt, std::nullopt, 9000u });
		}

		return ProducerHelpers::Make(&shared, id, description, &listener);
	}

	// An RTP packet with SSRC `ssrc` and, when given, a MID at extension id 1
	// and an RID at extension id 2 (one-byte form).
	struct TestPacket
	{
		TestPacket(uint32_t ssrc, const std::string& mid, const std::string& rid)
		{
			PacketHelpers::Bytes bytes = PacketHelpers::Header();

			// The SSRC is written big-endian into header bytes 8 to 11. For example, 1111 becomes
			// 00 00 04 57.
			bytes[8] = static_cast<uint8_t>(ssrc >> 24);
			bytes[9] = static_cast<uint8_t>(ssrc >> 16);
			bytes[10] = static_cast<uint8_t>(ssrc >> 8);
			bytes[11] = static_cast<uint8_t>(ssrc);

			PacketHelpers::Bytes elements;

			const auto element = [&elements](uint8_t extensionId, const std::string& value)
			{
				if (value.empty())
				{
					return;
				}

				// This builds a one-byte-form element: the id goes in the high nibble and the
				// length minus one in the low nibble. MID "a" at id 1 gives 0x10 followed by 'a',
				// so a value must be 1 to 16 bytes long.
				elements.push_back(static_cast<uint8_t>(extensionId << 4 | (value.size() - 1u)));
				elements.insert(elements.end(), value.begin(), value.end());
			};

			element(1u, mid);
			element(2u, rid);

			if (!elements.empty())
			{
				// The elements are zero-padded to a 32-bit boundary. MID "v" (2 bytes) plus RID
				// "r1" (3 bytes) makes 5 bytes, padded to 8.
				elements.resize((elements.size() + 3u) / 4u * 4u, 0u);
				// This sets the extension bit in the first header byte.
				bytes[0] |= 0x10;

				const auto words = static_cast<uint8_t>(elements.size() / 4u);

				// This is the 0xBEDE one-byte profile followed by the length in 32-bit words. Only
				// the low byte is used, so 8 bytes gives 2.
				bytes.insert(bytes.end(), { 0xBE, 0xDE, 0x00, words });
				bytes.insert(bytes.end(), elements.begin(), elements.end());
			}

			bytes.insert(bytes.end(), { 0xAA, 0xBB });

			// storage is declared before packet, so it is destroyed after the packet parsed into
			// it.
			this->packet = PacketHelpers::Parse(this->storage, bytes);

			RTC::RTP::HeaderExtensionIds ids;

			ids.mid = 1u;
			ids.rid = 2u;
			// The extension ids are set after parsing; the listener reads MID and RID through
			// them.
			this->packet->AssignExtensionIds(ids);
		}

		PacketHelpers::Storage storage;
		std::unique_ptr<RTC::RTP::Packet> packet;
	};

	// The tables as a map of key to producer id, as the dump writes them.
	struct Tables
	{
		std::map<uint32_t, std::string> ssrcs;
		std::map<std::string, std::string> mids;
		std::map<std::string, std::string> rids;

		// Ordered maps make the comparison ignore the order in which the dump lists entries.
		bool operator==(const Tables& other) const = default;
	};

	Tables dump(const RTC::RtpListener& listener)
	{
		flatbuffers::FlatBufferBuilder builder;

		builder.Finish(listener.FillBuffer(builder));

		const auto* table =
			flatbuffers::GetRoot<FBS::Transport::RtpListener>(builder.GetBufferPointer());
		Tables tables;

		for (const auto* entry : *table->ssrcTable())
		{
			tables.ssrcs[entry->key()] = entry->value()->str();
		}
		for (const auto* entry : *table->midTable())
		{
			tables.mids[entry->key()->str()] = entry->value()->str();
		}
		for (const auto* entry : *table->ridTable())
		{
			tables.rids[entry->key()->str()] = entry->value()->str();
		}

		return tables;
	}

	// Returns the message of a QuorvelError, or an empty string on success. Any other exception
	// propagates to the test.
	std::string addError(RTC::RtpListener& listener, RTC::Producer* producer)
	{
		try
		{
			listener.AddProducer(producer);
		}
		catch (const QuorvelError& error)
		{
			return error.what();
		}

		return "";
	}
} // namespace

// In each case the second producer must fail with the given message and leave all three tables as
// they were after the first. In the first case the duplicate is within one producer, so its first
// SSRC 1111 must not remain.
TEST(RtpListener, AddProducerErrorsLeaveNoEntry)
{
	const struct
	{
		const char* name;
		std::string firstMid;
		std::vector<Encoding> first;
		std::string secondMid;
		std::vector<Encoding> second;
		std::string error;
	} cases[] = {
		{ "two encodings of one producer share an SSRC",
			"z",
			{},
			"a",
			{ { 1111u, 0u, "" }, { 1111u, 0u, "" } },
			"ssrc already exists in RTP listener [ssrc:1111]" },
		{ "media SSRC of another producer",
			"a",
			{ { 1111u, 0u, "" } },
			"b",
			{ { 1111u, 0u, "" } },
			"ssrc already exists in RTP listener [ssrc:1111]" },
		{ "RTX SSRC equal to another producer's media SSRC",
			"a",
			{ { 1111u, 0u, "" } },
			"b",
			{ { 2222u, 1111u, "" } },
			"RTX ssrc already exists in RTP listener [ssrc:1111]" },
		{ "MID of another producer",
			"a",
			{ { 1111u, 0u, "" } },
			"a",
			{ { 2222u, 0u, "" } },
			"MID already exists in RTP listener [mid:a]" },
		{ "RID of another producer without a MID",
			"",
			{ { 0u, 0u, "r0" } },
			"",
			{ { 2222u, 0u, "r0" } },
			"RID already exists in RTP listener and no MID is given [rid:r0]" },
	};

	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);

		// Each case gets a fresh listener and fresh producers, so no case sees another's entries.
		RTC::RtpListener listener;
		auto first = makeProducer("p1", c.firstMid, c.first);
		auto second = makeProducer("p2", c.secondMid, c.second);

		ASSERT_EQ(addError(listener, first.get()), "");

		const Tables before = dump(listener);

		EXPECT_EQ(addError(listener, second.get()), c.error);
		EXPECT_EQ(dump(listener), before);
	}
}

// Two producers whose MIDs differ may share a RID. The RID table keeps the first one, so a packet
// carrying only that RID (SSRC 5555) goes to p1.
TEST(RtpListener, SameRidWithMidsStaysWithTheFirstProducer)
{
	RTC::RtpListener listener;
	auto first = makeProducer("p1", "a", { { 0u, 0u, "r0" } });
	auto second = makeProducer("p2", "b", { { 0u, 0u, "r0" } });

	ASSERT_EQ(addError(listener, first.get()), "");
	ASSERT_EQ(addError(listener, second.get()), "");

	// The SSRC table is empty because neither producer announced an SSRC.
	EXPECT_EQ(dump(listener), (Tables { {}, { { "a", "p1" }, { "b", "p2" } }, { { "r0", "p1" } } }));

	TestPacket byRid(5555u, "", "r0");

	EXPECT_EQ(listener.GetProducer(byRid.packet.get()), first.get());
}

// The steps share the listener, so SSRCs learned in one step hold for the later ones. 3000 is
// learned from MID "v", and 4000 from RID "r1".
TEST(RtpListener, ResolutionAndLearning)
{
	RTC::RtpListener listener;
	auto video = makeProducer("p1", "v", { { 1000u, 1001u, "" } });
	auto simulcast = makeProducer("p2", "", { { 0u, 0u, "r0" }, { 0u, 0u, "r1" } });

	ASSERT_EQ(addError(listener, video.get()), "");
	ASSERT_EQ(addError(listener, simulcast.get()), "");

	// In order: each packet may teach the listener its SSRC.
	const struct
	{
		const char* name;
		uint32_t ssrc;
		std::string mid;
		std::string rid;
		RTC::Producer* expected;
	} steps[] = {
		{ "announced SSRC, other extensions not read", 1000u, "x", "r1", video.get() },
		{ "announced RTX SSRC", 1001u, "", "", video.get() },
		{ "unknown SSRC and nothing else", 3000u, "", "", nullptr },
		{ "unknown MID is not followed by the RID", 3000u, "x", "r0", nullptr },
		{ "known MID teaches the SSRC", 3000u, "v", "", video.get() },
		{ "learned SSRC without extensions", 3000u, "", "", video.get() },
		{ "learned SSRC keeps its producer whatever the RID says", 3000u, "", "r0", video.get() },
		{ "known RID teaches the SSRC", 4000u, "", "r1", simulcast.get() },
		{ "learned by RID", 4000u, "", "", simulcast.get() },
	};

	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.name);

		TestPacket packet(step.ssrc, step.mid, step.rid);

		EXPECT_EQ(listener.GetProducer(packet.packet.get()), step.expected);
	}

	// The plain SSRC lookup does not learn.
	EXPECT_EQ(listener.GetProducer(3000u), video.get());
	// The SSRC overload finds 3000 because a packet taught it earlier, and returns null for 5000,
	// which was never seen.
	EXPECT_EQ(listener.GetProducer(5000u), nullptr);

	// Removal drops p1's announced SSRCs, its MID and the learned SSRC 3000. Only p2's learned
	// 4000 and its two RIDs remain.
	listener.RemoveProducer(video.get());

	TestPacket learned(3000u, "", "");

	EXPECT_EQ(listener.GetProducer(learned.packet.get()), nullptr);
	EXPECT_EQ(
		dump(listener), (Tables { { { 4000u, "p2" } }, {}, { { "r0", "p2" }, { "r1", "p2" } } }));
}

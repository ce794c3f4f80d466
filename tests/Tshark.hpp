#pragma once

// Captures written for an independent dissector (tshark) and the fields it
// reads back from them. Tests that use it start with QUORVEL_REQUIRE_TOOL("tshark").

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "worker/utils/BigEndian.hpp"

namespace Tshark
{
	// One frame's fields by name; repeated occurrences joined with ','.
	using Frame = std::map<std::string, std::string>;

	namespace Detail
	{
		inline void Put16(std::ofstream& out, uint16_t value)
		{
			out.write(reinterpret_cast<const char*>(&value), sizeof(value));
		}

		inline void Put32(std::ofstream& out, uint32_t value)
		{
			out.write(reinterpret_cast<const char*>(&value), sizeof(value));
		}
	} // namespace Detail

	// A pcap file (host byte order, link type raw IPv4) with one IPv4 packet
	// from 127.0.0.1 to 127.0.0.1 per payload, carrying IP protocol `protocol`;
	// checksums are not verified.
	inline void WriteRawIpv4Capture(
		const std::filesystem::path& path, uint8_t protocol, const std::vector<std::vector<uint8_t>>& payloads)
	{
		std::ofstream out(path, std::ios::binary);

		Detail::Put32(out, 0xA1B2C3D4u);
		Detail::Put16(out, 2u);
		Detail::Put16(out, 4u);
		Detail::Put32(out, 0u);
		Detail::Put32(out, 0u);
		Detail::Put32(out, 65535u);
		Detail::Put32(out, 101u);

		for (const auto& payload : payloads)
		{
			std::vector<uint8_t> packet(20u, 0u);

			packet[0] = 0x45;
			Utils::BigEndian::Write16(packet.data(), 2, static_cast<uint16_t>(20u + payload.size()));
			packet[8] = 64;
			packet[9] = protocol;
			Utils::BigEndian::Write32(packet.data(), 12, 0x7F000001u);
			Utils::BigEndian::Write32(packet.data(), 16, 0x7F000001u);
			packet.insert(packet.end(), payload.begin(), payload.end());

			Detail::Put32(out, 0u);
			Detail::Put32(out, 0u);
			Detail::Put32(out, static_cast<uint32_t>(packet.size()));
			Detail::Put32(out, static_cast<uint32_t>(packet.size()));
			out.write(
				reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
		}
	}

	// The named fields of every frame of the capture; `options` go to tshark
	// before the field list (decoding rules and preferences).
	inline std::vector<Frame> Dissect(
		const std::filesystem::path& path, const std::string& options, const std::vector<std::string>& fields)
	{
		std::string command = "TZ=UTC tshark -n " + options + " -r '" + path.string() +
													"' -T fields -E occurrence=a -E aggregator=, -E separator=/t";

		for (const auto& field : fields)
		{
			command += " -e " + field;
		}

		command += " 2>/dev/null";

		std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
		std::string output;
		char part[4096];

		while (pipe && std::fgets(part, sizeof(part), pipe.get()))
		{
			output += part;
		}

		std::vector<Frame> frames;
		std::istringstream lines(output);
		std::string line;

		while (std::getline(lines, line))
		{
			Frame frame;
			std::istringstream values(line);

			for (const auto& field : fields)
			{
				std::getline(values, frame[field], '\t');
			}

			frames.push_back(frame);
		}

		return frames;
	}
} // namespace Tshark

#pragma once

// Real captures for the codec tests: the RFC 4571 framed streams of
// tests/fixtures/rtp (the packet's) and tests/fixtures/codecs (the codecs'),
// and the tab-separated readings tshark made of them.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "rtc/rtp/Packet.hpp"

namespace CaptureHelpers
{
	using Bytes = std::vector<uint8_t>;
	using Row = std::map<std::string, std::string>;

	inline std::string Path(const std::string& folder, const std::string& file)
	{
		return std::string(QUORVEL_SOURCE_DIR) + "/tests/fixtures/" + folder + "/" + file;
	}

	// One received packet parsed in place, with tail room as a transport's
	// receive buffer has.
	struct Received
	{
		Bytes buffer;
		std::unique_ptr<RTC::RTP::Packet> packet;

		Bytes Contents() const
		{
			return { this->packet->GetBuffer(), this->packet->GetBuffer() + this->packet->GetLength() };
		}
	};

	inline std::vector<std::unique_ptr<Received>>
	ReadCapture(const std::string& folder, const std::string& name)
	{
		std::ifstream file(Path(folder, name + ".rtp"), std::ios::binary);
		const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		std::vector<std::unique_ptr<Received>> received;

		for (size_t i { 0u }; i + 2u <= data.size();)
		{
			const size_t length = size_t { data[i] } << 8 | data[i + 1u];
			auto item = std::make_unique<Received>();

			item->buffer.assign(
				data.begin() + static_cast<long>(i + 2u),
				data.begin() + static_cast<long>(i + 2u + length));
			item->buffer.resize(length + 64u);
			item->packet.reset(RTC::RTP::Packet::Parse(item->buffer.data(), length, item->buffer.size()));
			received.push_back(std::move(item));
			i += 2u + length;
		}

		return received;
	}

	// The rows of `file` in a tab-separated table, by column name.
	inline std::vector<Row>
	ReadRows(const std::string& folder, const std::string& table, const std::string& file)
	{
		std::ifstream stream(Path(folder, table));
		std::string line;
		std::vector<std::string> columns;
		std::vector<Row> rows;

		auto split = [](const std::string& text)
		{
			std::vector<std::string> fields;
			std::string field;
			std::istringstream input(text + "\t");

			while (std::getline(input, field, '\t'))
			{
				fields.push_back(field);
			}

			return fields;
		};

		std::getline(stream, line);
		columns = split(line);

		while (std::getline(stream, line))
		{
			const auto fields = split(line);
			Row row;

			for (size_t i { 0u }; i < columns.size(); ++i)
			{
				row[columns[i]] = i < fields.size() ? fields[i] : "";
			}

			if (row["file"] == file)
			{
				rows.push_back(row);
			}
		}

		return rows;
	}

	// Frame index of every packet, counted by RTP timestamp changes.
	inline std::vector<size_t> FrameIndexes(const std::vector<std::unique_ptr<Received>>& capture)
	{
		std::vector<size_t> indexes;
		size_t frame { 0u };

		for (size_t i { 0u }; i < capture.size(); ++i)
		{
			if (i > 0u && capture[i]->packet->GetTimestamp() != capture[i - 1u]->packet->GetTimestamp())
			{
				++frame;
			}

			indexes.push_back(frame);
		}

		return indexes;
	}
} // namespace CaptureHelpers

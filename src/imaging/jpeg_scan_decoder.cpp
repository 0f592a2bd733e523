/*
 * Turns the header state libjpeg has parsed into a self-contained plan for decoding a one-scan,
 * 8-bit Huffman JPEG. The frame's geometry and quantisation multipliers are gathered first, in
 * frame order, then the Huffman tables and block layout in scan order. The header must have been
 * read up to the first scan, since the scan's parameters and component list come from there. A
 * null result means the picture does not fit this plan and stays with libjpeg.
 */
#include "imaging/jpeg_scan_decoder.h"

namespace imaging::jpeg {

std::unique_ptr<BaselineScan> baselineScanOf(const jpeg_decompress_struct& cinfo, long dataOffset) {
  if (cinfo.progressive_mode || cinfo.arith_code || cinfo.data_precision != 8) return nullptr;
  // The single scan must carry all components with the full coefficient range 0 to 63 at full
  // precision, so that each block is complete once decoded.
  if (cinfo.comps_in_scan != cinfo.num_components || cinfo.Ss != 0 || cinfo.Se != 63 ||
      cinfo.Ah != 0 || cinfo.Al != 0) {
    return nullptr;
  }
  auto scan = std::make_unique<BaselineScan>();
  scan->layout.width = cinfo.image_width;
  scan->layout.height = cinfo.image_height;
  scan->layout.maxH = cinfo.max_h_samp_factor;
  scan->layout.maxV = cinfo.max_v_samp_factor;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& info = cinfo.comp_info[c];
    const JQUANT_TBL* quantisation = info.quant_tbl_no >= 0 && info.quant_tbl_no < NUM_QUANT_TBLS
                                         ? cinfo.quant_tbl_ptrs[info.quant_tbl_no]
                                         : nullptr;
    if (quantisation == nullptr) return nullptr;
    BlockComponent component;
    component.h = info.h_samp_factor;
    component.v = info.v_samp_factor;
    component.widthInBlocks = info.width_in_blocks;
    component.heightInBlocks = info.height_in_blocks;
    // As libjpeg-turbo's SIMD builds keep them: 16-bit signed.
    for (int i = 0; i < 64; ++i) {
      component.multipliers[i] = static_cast<std::int16_t>(quantisation->quantval[i]);
    }
    scan->layout.components.push_back(component);
  }
  const bool interleaved = cinfo.comps_in_scan > 1;
  int blocksInMcu = 0;
  std::array<bool, 4> dcBuilt{}, acBuilt{};
  for (int s = 0; s < cinfo.comps_in_scan; ++s) {
    const jpeg_component_info& info = *cinfo.cur_comp_info[s];
    const int dc = info.dc_tbl_no, ac = info.ac_tbl_no;
    if (dc < 0 || dc >= NUM_HUFF_TBLS || ac < 0 || ac >= NUM_HUFF_TBLS) return nullptr;
    // A missing table: libjpeg puts in the standard ones (or fails); leave that to it.
    const JHUFF_TBL* dcTable = cinfo.dc_huff_tbl_ptrs[dc];
    const JHUFF_TBL* acTable = cinfo.ac_huff_tbl_ptrs[ac];
    if (dcTable == nullptr || acTable == nullptr) return nullptr;
    // Components may name the same table slot, as two chroma planes often do; the slot is then
    // built once and shared.
    if (!dcBuilt[dc]) {
      // libjpeg leaves bits[0] unused, so the counts for code lengths 1 to 16 start one further
      // on.
      if (!buildDcTable(std::span<const std::uint8_t, 16>(dcTable->bits + 1, 16), dcTable->huffval,
                        scan->dcTables[dc])) {
        return nullptr;
      }
      dcBuilt[dc] = true;
    }
    if (!acBuilt[ac]) {
      if (!buildAcTable(std::span<const std::uint8_t, 16>(acTable->bits + 1, 16), acTable->huffval,
                        scan->acTables[ac])) {
        return nullptr;
      }
      acBuilt[ac] = true;
    }
    ScanComponent component;
    // Position in the frame's component list, and so in layout.components, which was filled in
    // that order.
    component.index = info.component_index;
    component.h = interleaved ? info.h_samp_factor : 1;
    component.v = info.v_samp_factor;
    component.widthInBlocks = info.width_in_blocks;
    component.heightInBlocks = info.height_in_blocks;
    // Points into the scan's own tables, so it is valid only while the scan lives.
    component.dc = &scan->dcTables[dc];
    component.ac = &scan->acTables[ac];
    // With 2x2, 1x1, 1x1 factors this adds up to 4 + 1 + 1 = 6; a fourth 2x2 component makes 10,
    // the most accepted below.
    blocksInMcu += interleaved ? info.h_samp_factor * info.v_samp_factor : 1;
    scan->components.push_back(component);
  }
  // libjpeg refuses larger MCUs in its own words.
  if (blocksInMcu > 10) return nullptr;
  const std::uint32_t mcuWidth = 8 * std::uint32_t(cinfo.max_h_samp_factor);
  // Rounds up so a partial MCU at the right edge counts: width 1000 with 16-pixel MCUs gives 1015
  // / 16 = 63.
  scan->mcusPerRow = interleaved ? (cinfo.image_width + mcuWidth - 1) / mcuWidth
                                 : cinfo.comp_info[0].width_in_blocks;
  scan->restartInterval = cinfo.restart_interval;
  scan->dataOffset = dataOffset;
  return scan;
}

}  // namespace imaging::jpeg

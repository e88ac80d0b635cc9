import type { NextConfig } from "next";
import pkg from "./package.json" with { type: "json" };

// A static export: the native build packs web/out into the executable's asset table.
const config: NextConfig = {
  output: "export",
  trailingSlash: true,
  images: { unoptimized: true },
  poweredByHeader: false,
  reactStrictMode: true,
  // The native build passes its version; a standalone web build falls back to the package's.
  env: { NEXT_PUBLIC_TOLVAR_VERSION: process.env.TOLVAR_VERSION || pkg.version },
};

export default config;

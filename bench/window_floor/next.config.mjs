// Built by bench/window_bench.sh from a copy inside web/, with the site's own packages; TOLVAR_FLOOR_ROOT is web/.
export default {
  output: "export",
  trailingSlash: true,
  poweredByHeader: false,
  reactStrictMode: true,
  turbopack: { root: process.env.TOLVAR_FLOOR_ROOT },
};

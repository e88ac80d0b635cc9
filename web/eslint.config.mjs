// Lint of the web interface: the Next.js rules (core web vitals, TypeScript) and the React hooks rules.
import { defineConfig, globalIgnores } from "eslint/config";
import nextVitals from "eslint-config-next/core-web-vitals";
import nextTypescript from "eslint-config-next/typescript";
import reactHooks from "eslint-plugin-react-hooks";

export default defineConfig([
  ...nextVitals,
  ...nextTypescript,
  {
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "react-hooks/exhaustive-deps": "error",
      // A static export without the image optimizer: pictures are local files and data addresses drawn as
      // they are (pixelated skin faces), so <img> is the element meant.
      "@next/next/no-img-element": "off",
      // A parameter named with a leading underscore is kept for its type or position only.
      "@typescript-eslint/no-unused-vars": ["warn", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  globalIgnores(["node_modules/**", "out/**", ".next/**", "next-env.d.ts", ".window-floor.*/**"]),
]);

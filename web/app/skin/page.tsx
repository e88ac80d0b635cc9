export default function SkinPage() {
  return null;
}
